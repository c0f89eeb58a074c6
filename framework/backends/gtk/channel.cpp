// The page side of the command channel on WebKitGTK: the two document-start scripts, reading a
// call's message, the answer and event scripts, and the ledger of live top-level documents.
#include "framework/backends/gtk/channel.hpp"

#include <algorithm>

#include "support/base64.hpp"
#include "support/json.hpp"

namespace framework::gtk {
namespace {

// The page talks to the relay through events on its own document: only scripts of this document,
// or of a frame of the same origin (which may call the channel object directly anyway), can
// dispatch them. Their payloads are JSON text, which crosses script worlds unchanged.
constexpr std::string_view kPageChannelScript = R"js((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__DESKTOP_CHANNEL__")) return;
  var REQUEST = "desktop-channel:request", ANSWER = "desktop-channel:answer", EVENT = "desktop-channel:event";
  // Taken before the page's own scripts run, so that replacing the globals changes nothing here.
  var doc = document, dispatch = EventTarget.prototype.dispatchEvent;
  var addListener = EventTarget.prototype.addEventListener;
  var Custom = CustomEvent, PromiseType = Promise, TypeErr = TypeError, Calls = Map;
  var stringify = JSON.stringify, parse = JSON.parse, toBase64 = btoa, fromCharCode = String.fromCharCode;
  var Buffer = ArrayBuffer, isView = ArrayBuffer.isView, Bytes = Uint8Array;
  var pending = new Calls(), callbacks = new Calls();
  var nextCall = 1, nextCallback = 1;

  function base64(data) {
    var bytes = data instanceof Buffer ? new Bytes(data) : new Bytes(data.buffer, data.byteOffset, data.byteLength);
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return toBase64(text);
  }

  addListener.call(doc, ANSWER, function (event) {
    if (typeof event.detail !== "string") return;
    var answer = parse(event.detail);  // [call id, resolved, JSON text of the value]
    var call = pending.get(answer[0]);
    if (!call) return;
    pending.delete(answer[0]);
    var value = parse(answer[2]);
    if (answer[1]) call.resolve(value); else call.reject(value);
  });

  addListener.call(doc, EVENT, function (event) {
    if (typeof event.detail !== "string") return;
    var message = parse(event.detail);  // [callback id, JSON text of the event record]
    var handler = callbacks.get(message[0]);
    if (handler) handler(parse(message[1]));
  });

  function invoke(command, args) {
    return new PromiseType(function (resolve, reject) {
      var message = { i: nextCall++, c: String(command) };
      if (args instanceof Buffer || isView(args)) message.b = base64(args);
      else message.a = stringify(args === undefined ? {} : args);
      var text = stringify(message);
      pending.set(message.i, { resolve: resolve, reject: reject });
      dispatch.call(doc, new Custom(REQUEST, { detail: text }));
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
)js";

// Runs in the isolated world, where page scripts cannot reach the message handler, the token or
// this document's true location.
constexpr std::string_view kRelayScript = R"js((function () {
  "use strict";
  if (window.__desktopRelay) return;
  var REQUEST = "desktop-channel:request", ANSWER = "desktop-channel:answer", EVENT = "desktop-channel:event";
  var handler = window.webkit.messageHandlers.channel;
  var random = new Uint8Array(16);
  crypto.getRandomValues(random);
  var token = Array.prototype.map.call(random, function (b) { return (b + 256).toString(16).slice(1); }).join("");

  document.addEventListener(REQUEST, function (event) {
    if (typeof event.detail !== "string") return;
    handler.postMessage(JSON.stringify({ d: token, u: location.href, m: event.detail }));
  });

  function send(type, detail) {
    document.dispatchEvent(new CustomEvent(type, { detail: detail }));
  }

  Object.defineProperty(window, "__desktopRelay", {
    value: Object.freeze({
      answer: function (target, id, ok, json) {
        if (target === token) send(ANSWER, JSON.stringify([id, ok, json]));
      },
      event: function (target, callback, record) {
        if (target === token) send(EVENT, JSON.stringify([callback, record]));
      },
    }),
  });
})();
)js";

constexpr std::size_t kTokenLength = 32;

bool is_token(const std::string& text) {
  return text.size() == kTokenLength && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A JSON string literal is also a JavaScript one; invalid UTF-8 is replaced, never thrown over.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view page_channel_script() {
  return kPageChannelScript;
}

std::string_view relay_script() {
  return kRelayScript;
}

std::expected<PageCall, CallFault> read_page_call(std::string_view message) {
  auto envelope = support::parse_strict(message);
  if (!envelope || !envelope->is_object()) {
    return std::unexpected(CallFault{{}, {}, "unreadable channel message"});
  }
  const auto document = envelope->find("d");
  const auto url = envelope->find("u");
  const auto inner = envelope->find("m");
  if (document == envelope->end() || !document->is_string() ||
      !is_token(document->get<std::string>()) || url == envelope->end() || !url->is_string() ||
      inner == envelope->end() || !inner->is_string()) {
    return std::unexpected(CallFault{{}, {}, "unreadable channel message"});
  }
  CallFault fault{document->get<std::string>(), {}, {}};

  // The page's own part: an object {i, c, a} with the arguments as JSON text, or {i, c, b} with
  // bytes in Base64.
  auto call = support::parse_strict(inner->get<std::string>());
  if (!call || !call->is_object()) {
    fault.reason = "unreadable call";
    return std::unexpected(fault);
  }
  const auto id = call->find("i");
  if (id == call->end() || !id->is_number_unsigned()) {
    fault.reason = "unreadable call";
    return std::unexpected(fault);
  }
  fault.id = id->get<std::uint64_t>();
  const auto command = call->find("c");
  if (command == call->end() || !command->is_string()) {
    fault.reason = "the call names no command";
    return std::unexpected(fault);
  }
  auto page_url = support::Url::parse(url->get<std::string>());
  if (!page_url) {
    fault.reason = "the calling page's address cannot be read";
    return std::unexpected(fault);
  }

  PageCall out{.document = *fault.document,
               .url = std::move(*page_url),
               .id = *fault.id,
               .command = command->get<std::string>(),
               .body = nlohmann::json::object()};
  if (const auto bytes = call->find("b"); bytes != call->end()) {
    if (!bytes->is_string()) {
      fault.reason = "unreadable call";
      return std::unexpected(fault);
    }
    auto decoded = support::base64_decode(bytes->get<std::string>());
    if (!decoded) {
      fault.reason = "the call's bytes cannot be read";
      return std::unexpected(fault);
    }
    out.body = std::move(*decoded);
  } else if (const auto args = call->find("a"); args != call->end() && args->is_string()) {
    // Read on their own, so that arguments too deep to read still get their call answered.
    auto value = support::parse_strict(args->get<std::string>());
    if (!value) {
      fault.reason =
          "the call's arguments cannot be read: " + std::string(support::to_text(value.error()));
      return std::unexpected(fault);
    }
    out.body = std::move(*value);
  }
  return out;
}

std::string answer_script(std::string_view document, std::uint64_t id, const InvokeAnswer& answer) {
  return "window.__desktopRelay && window.__desktopRelay.answer(" + js_string(document) + "," +
         std::to_string(id) + "," + (answer.ok ? "true" : "false") + "," + js_string(answer.json) +
         ");";
}

std::string event_script(std::string_view document, const detail::PageEvent& event) {
  const nlohmann::ordered_json record = {
      {"event", event.event}, {"id", event.event_id}, {"payload", event.payload}};
  return "window.__desktopRelay && window.__desktopRelay.event(" + js_string(document) + "," +
         std::to_string(event.handler) + "," +
         js_string(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
         ");";
}

void DocumentLedger::committed() {
  for (const auto& document : live_) {
    if (gone_.insert(document).second) gone_order_.push_back(document);
  }
  live_.clear();
  callbacks_.clear();
  while (gone_order_.size() > kGoneKept) {
    gone_.erase(gone_order_.front());
    gone_order_.pop_front();
  }
}

bool DocumentLedger::admit(const std::string& document) {
  if (gone_.contains(document)) return false;
  live_.insert(document);
  return true;
}

bool DocumentLedger::is_gone(const std::string& document) const {
  return gone_.contains(document);
}

void DocumentLedger::remember_callback(std::uint64_t handler, const std::string& document) {
  callbacks_.insert_or_assign(handler, document);
}

std::optional<std::string> DocumentLedger::callback_document(std::uint64_t handler) const {
  auto it = callbacks_.find(handler);
  if (it == callbacks_.end()) return std::nullopt;
  return it->second;
}

}  // namespace framework::gtk
