// The command channel's page side, in the main world of every top-level document before any of
// its own scripts: defines `window.__DESKTOP_CHANNEL__` (frozen, not enumerable) with invoke,
// registerCallback and unregisterCallback. The page talks to the relay (channel_relay.js) through
// events on its own document: only scripts of this document, or of a frame of the same origin
// (which may call the channel object directly anyway), can dispatch them. Their payloads are text,
// which crosses script worlds unchanged. Calls made in one task leave together, at its end, one
// line each: <id>a<command as JSON><arguments as JSON> or <id>b<command as JSON><bytes in Base64>.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__DESKTOP_CHANNEL__")) return;
  var REQUEST = "desktop-channel:request", DELIVERY = "desktop-channel:delivery";
  // Taken before the page's own scripts run, so that replacing the globals changes nothing here.
  var doc = document, dispatch = EventTarget.prototype.dispatchEvent;
  var addListener = EventTarget.prototype.addEventListener;
  var Custom = CustomEvent, PromiseType = Promise, TypeErr = TypeError, Calls = Map;
  var stringify = JSON.stringify, parse = JSON.parse, toBase64 = btoa, fromCharCode = String.fromCharCode;
  var split = String.prototype.split, indexOf = String.prototype.indexOf, slice = String.prototype.slice;
  var join = Array.prototype.join, microtask = queueMicrotask;
  var Buffer = ArrayBuffer, isView = ArrayBuffer.isView, Bytes = Uint8Array;
  var pending = new Calls(), callbacks = new Calls();
  var nextCall = 1, nextCallback = 1, outbox = [];

  function base64(data) {
    var bytes = data instanceof Buffer ? new Bytes(data) : new Bytes(data.buffer, data.byteOffset, data.byteLength);
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return toBase64(text);
  }

  // A callback that throws is reported as any uncaught error, and the lines after it still count.
  function report(error) {
    microtask(function () { throw error; });
  }

  // Lines: "1<call> <JSON>" resolves, "0<call> <JSON>" rejects, "e<callback> <JSON record>".
  addListener.call(doc, DELIVERY, function (event) {
    if (typeof event.detail !== "string") return;
    var lines = split.call(event.detail, "\n");
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i], space = indexOf.call(line, " ");
      if (space < 2) continue;
      var kind = line[0], number = +slice.call(line, 1, space), value;
      if (kind === "e") {
        var handler = callbacks.get(number);
        if (!handler) continue;
        try { handler(parse(slice.call(line, space + 1))); } catch (error) { report(error); }
        continue;
      }
      var call = pending.get(number);
      if (!call) continue;
      pending.delete(number);
      try {
        value = parse(slice.call(line, space + 1));
      } catch (error) {
        call.reject(error);
        continue;
      }
      if (kind === "1") call.resolve(value); else call.reject(value);
    }
  });

  // One event object carries every request, made again only while it is still being dispatched.
  var request = new Custom(REQUEST), initCustom = Custom.prototype.initCustomEvent, sending = false;
  function flush() {
    var text = join.call(outbox, "\n");
    outbox = [];
    if (sending) {
      dispatch.call(doc, new Custom(REQUEST, { detail: text }));
      return;
    }
    sending = true;
    try {
      initCustom.call(request, REQUEST, false, false, text);
      dispatch.call(doc, request);
    } finally {
      sending = false;
    }
  }

  function invoke(command, args) {
    return new PromiseType(function (resolve, reject) {
      var id = nextCall++, line;
      if (args instanceof Buffer || isView(args)) {
        line = id + "b" + stringify(String(command)) + base64(args);
      } else {
        var json = stringify(args === undefined ? {} : args);
        line = id + "a" + stringify(String(command)) + (json === undefined ? "{}" : json);
      }
      pending.set(id, { resolve: resolve, reject: reject });
      if (outbox.push(line) === 1) microtask(flush);
    });
  }

  function registerCallback(handler) {
    if (typeof handler !== "function") throw new TypeErr("a callback must be a function");
    var id = nextCallback++;
    callbacks.set(id, handler);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  Object.defineProperty(window, "__DESKTOP_CHANNEL__", {
    value: Object.freeze({ invoke: invoke, registerCallback: registerCallback, unregisterCallback: unregisterCallback }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
})();
