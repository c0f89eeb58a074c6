// The dialog component's page script: `alert` and `confirm` become calls of the component's
// commands instead of the engine's own dialogs. Runs in the main world of every top-level
// document, after the command channel's object exists.
(function () {
  "use strict";
  var channel = window.__DESKTOP_CHANNEL__;
  if (!channel) return;
  var invoke = channel.invoke, toText = String;
  var ignore = function () {};

  function messageOf(args) {
    return args.length > 0 ? toText(args[0]) : "";
  }

  // Shows the message and returns at once, as the engine's alert cannot be waited for here.
  window.alert = function alert(message) {
    invoke("plugin:dialog|message", { message: messageOf(arguments) }).then(ignore, ignore);
  };
  // The answer comes as a promise of true or false; a refused call rejects it.
  window.confirm = function confirm(message) {
    return invoke("plugin:dialog|confirm", { message: messageOf(arguments) });
  };
})();
