// Page bridge: gives the web app's pages the two desktop globals. Runs before the page's own
// scripts in every top-level document; a second run in the same document changes nothing.
(function () {
  "use strict";
  if (window.__BRAMBLETON_NATIVE__ && window.__BRAMBLETON_DESKTOP__) return;

  // Looked up at every use: the channel object may be installed after this script runs.
  function channel() {
    var found = window.__DESKTOP_CHANNEL__;
    if (!found) throw new Error("The desktop framework's command channel is not available");
    return found;
  }

  function invoke(command, args) {
    return channel().invoke(command, args === undefined ? {} : args);
  }

  async function listen(event, handler) {
    var callbackId = channel().registerCallback(handler);
    var eventId = await invoke("plugin:event|listen", {
      event: event,
      target: { kind: "Any" },
      handler: callbackId,
    });
    return function unlisten() {
      channel().unregisterCallback(callbackId);
      return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
    };
  }

  var nativeBridge = Object.freeze({
    kind: "desktop",
    capabilities: ["deepLink", "desktopAutostart", "desktopWindow", "externalUrl", "hostInfo"],
    invoke: invoke,
    listen: listen,
  });
  var desktopBridge = Object.freeze({ isDesktop: true, invoke: invoke, listen: listen });
  var fixed = { configurable: false, enumerable: false, writable: false };
  Object.defineProperty(window, "__BRAMBLETON_NATIVE__", Object.assign({ value: nativeBridge }, fixed));
  Object.defineProperty(window, "__BRAMBLETON_DESKTOP__", Object.assign({ value: desktopBridge }, fixed));
})();
