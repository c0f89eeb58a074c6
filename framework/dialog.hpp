// The dialog component: native message dialogs (a title, a text, OK or OK and Cancel, a kind),
// shown without a parent window and answered through a callback. Reached through App::dialogs().
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/error.hpp"

namespace framework {

namespace detail {
class Core;
}

enum class MessageButtons { ok, ok_cancel };
enum class MessageKind { info, warning, error };

struct MessageDialog {
  std::optional<std::string> title = {};  // the product name (PackageInfo::name) when not given
  std::string text = {};                  // shown as plain text, never as markup
  MessageButtons buttons = MessageButtons::ok;
  MessageKind kind = MessageKind::info;
};

// Receives true for OK, false for Cancel or a close without a button. A dialog that ends without
// an answer (the application shuts down, the dialog is destroyed unanswered) destroys the handler
// uncalled, so a handler holding the sending half of a one-shot channel lets its receiver see
// that. Called on the main thread.
using MessageAnswerHandler = std::move_only_function<void(bool ok)>;

class Dialogs {
 public:
  explicit Dialogs(std::shared_ptr<detail::Core> core);

  // Shows the dialog and returns at once; any thread. The handler is called at most once. Fails
  // when the dialog component is not registered or the application has stopped (the handler is
  // then destroyed uncalled).
  std::expected<void, Error> message(MessageDialog dialog, MessageAnswerHandler on_answer) const;

 private:
  std::shared_ptr<detail::Core> core_;
};

}  // namespace framework
