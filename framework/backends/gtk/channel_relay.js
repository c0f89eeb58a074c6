// The command channel's relay, in an isolated script world of every top-level document, where page
// scripts cannot reach the message handler, the token or this document's true location: forwards
// the page's call lines to the native side as <token><document URL>\n<lines>, and hands the
// answers and events addressed to its own token back to the page (channel_page.js).
(function () {
  "use strict";
  if (window.__desktopRelay) return;
  var REQUEST = "desktop-channel:request", DELIVERY = "desktop-channel:delivery";
  var handler = window.webkit.messageHandlers.channel, doc = document, place = location;
  var random = new Uint8Array(16);
  crypto.getRandomValues(random);
  var token = Array.prototype.map.call(random, function (b) { return (b + 256).toString(16).slice(1); }).join("");

  doc.addEventListener(REQUEST, function (event) {
    if (typeof event.detail !== "string") return;
    handler.postMessage(token + place.href + "\n" + event.detail).then(function (lines) {
      if (lines) relay.deliver(token, lines);
    });
  });

  var delivery = new CustomEvent(DELIVERY), delivering = false;
  var relay = Object.freeze({
    deliver: function (target, lines) {
      if (target !== token) return;
      if (delivering) {
        doc.dispatchEvent(new CustomEvent(DELIVERY, { detail: lines }));
        return;
      }
      delivering = true;
      try {
        delivery.initCustomEvent(DELIVERY, false, false, lines);
        doc.dispatchEvent(delivery);
      } finally {
        delivering = false;
      }
    },
  });
  Object.defineProperty(window, "__desktopRelay", { value: relay });
})();
