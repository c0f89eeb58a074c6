// The opener component's page script: a link that would open a new browsing context (target
// "_blank", or a Ctrl or Shift click) to a web, mail or phone URL is cancelled in the page and
// handed to the desktop through `plugin:opener|open_url`. Runs in the main world of every
// top-level document, after the command channel's object exists.
(function () {
  "use strict";
  var channel = window.__DESKTOP_CHANNEL__;
  if (!channel) return;
  // Taken now, so that a page replacing the globals changes nothing here.
  var invoke = channel.invoke, addListener = EventTarget.prototype.addEventListener;
  var Anchor = HTMLAnchorElement, ElementType = Element, closest = Element.prototype.closest;
  var TAKEN = { "http:": true, "https:": true, "mailto:": true, "tel:": true };
  var ignore = function () {};

  // The nearest `a` ancestor (or the target itself) with an href.
  function linkOf(target) {
    if (!(target instanceof ElementType)) return null;
    var link = closest.call(target, "a[href]");
    return link instanceof Anchor ? link : null;
  }

  // In the bubbling phase on the window, so that the page's own handlers have had their say.
  addListener.call(window, "click", function (event) {
    if (event.button !== 0 || event.altKey || event.metaKey || event.defaultPrevented) return;
    var link = linkOf(event.target);
    if (!link) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    if (!Object.prototype.hasOwnProperty.call(TAKEN, link.protocol)) return;
    event.preventDefault();
    var href = link.href;
    invoke("plugin:opener|open_url", { url: href }).then(ignore, ignore);
  });
})();
