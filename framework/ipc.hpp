// The page-to-native command channel: one call of a named command, and its one answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace framework {

class App;

// Arguments of a call: a JSON value (normally an object of named arguments) or raw bytes, which a
// page sends by passing an ArrayBuffer or a typed array.
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The one answer of a call: the JSON text of the resolved value, or the JSON text of the reason
// the page's promise is rejected with.
struct InvokeAnswer {
  bool ok = false;
  std::string json;
  bool operator==(const InvokeAnswer&) const = default;
};

// Answers a call exactly once, from any thread. Copies share the call; the first answer wins and
// later ones are ignored. A call whose last responder is dropped unanswered is rejected with
// "command <name> was not answered", so a page's promise never hangs.
class InvokeResponder {
 public:
  using Sink = std::function<void(InvokeAnswer)>;
  InvokeResponder(std::string command, Sink sink);

  void resolve(std::string json_text) const;
  void reject(const nlohmann::json& reason) const;
  void answer(InvokeAnswer answer) const;
  bool answered() const;

 private:
  struct Call;
  std::shared_ptr<Call> call_;
};

// The webview a call came from. Every window of this framework has exactly one webview, its own,
// so `is_window_webview` is true for every page call; it exists for the extraction rule that
// names it.
struct Webview {
  std::string label;
  std::string window_label;
  bool is_window_webview = true;
};

struct Invoke {
  App& app;
  std::string command;
  Webview webview;
  InvokeBody body;
  InvokeResponder responder;
  std::vector<std::string> acl;  // identifiers of the grants that admitted the call
};

// The application's handler of its own commands (names not starting with "plugin:"). Answers true
// when the name is one of its own; it then owns the call and answers it through the responder.
// On false the framework answers "Command <name> not found".
using CommandHandler = std::function<bool(Invoke& call)>;

}  // namespace framework
