// The one-shot answer of a page call, shared by every copy of its responder.
#include "framework/ipc.hpp"

#include <mutex>
#include <utility>

namespace framework {

struct InvokeResponder::Call {
  Call(std::string name, Sink to) : command(std::move(name)), sink(std::move(to)) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // The last copy is gone: a call nobody answered is rejected so the page's promise settles.
  ~Call() {
    Sink pending = take();
    if (!pending) return;
    try {
      pending(InvokeAnswer{
          .ok = false,
          .json = nlohmann::json("command " + command + " was not answered")
                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    } catch (...) {
      // A destructor cannot report further; the page's own timeout is the last resort.
    }
  }

  // The sink for the first answer, or nothing when the call was answered already.
  Sink take() {
    std::lock_guard lock(mutex);
    if (answered) return {};
    answered = true;
    return std::move(sink);
  }

  const std::string command;
  mutable std::mutex mutex;
  bool answered = false;  // guarded by mutex
  Sink sink;              // guarded by mutex; released with the first answer
};

InvokeResponder::InvokeResponder(std::string command, Sink sink)
    : call_(std::make_shared<Call>(std::move(command), std::move(sink))) {}

void InvokeResponder::answer(InvokeAnswer answer) const {
  if (Sink sink = call_->take()) sink(std::move(answer));
}

void InvokeResponder::resolve(std::string json_text) const {
  answer(InvokeAnswer{.ok = true, .json = std::move(json_text)});
}

void InvokeResponder::reject(const nlohmann::json& reason) const {
  answer(InvokeAnswer{
      .ok = false, .json = reason.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

bool InvokeResponder::answered() const {
  std::lock_guard lock(call_->mutex);
  return call_->answered;
}

}  // namespace framework
