// Page calls on their way, for the Simulator: each is tracked with the document that made it until
// it is answered or that document is retired, when it learns that its page went away.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "framework/backends/headless/simulator.hpp"

namespace framework::headless {

// Holds the outcome of a page call and ties it to the document that made it. The caller's
// PendingCall and the simulator share one State under its own mutex, which add() and gone() fill
// before waking waiters. track() files that state weakly under the page's id, and
// document_retired() takes the list back out and marks the states still alive. calls_mutex_ is
// taken before mutex_, so code holding mutex_ must not reach for calls_mutex_.
void PendingCall::State::add(InvokeAnswer answer) {
  {
    std::lock_guard lock(mutex);
    // Answers pile up rather than replace each other: after two, answer_count() is 2 and answer()
    // still gives the first.
    answers.push_back(std::move(answer));
  }
  changed.notify_all();
}

void PendingCall::State::gone() {
  {
    std::lock_guard lock(mutex);
    page_gone = true;
  }
  changed.notify_all();
}

bool PendingCall::answered() const {
  return answer_count() > 0;
}

std::optional<InvokeAnswer> PendingCall::answer() const {
  std::lock_guard lock(state_->mutex);
  if (state_->answers.empty()) return std::nullopt;
  return state_->answers.front();
}

std::size_t PendingCall::answer_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->answers.size();
}

bool PendingCall::page_gone() const {
  std::lock_guard lock(state_->mutex);
  return state_->page_gone;
}

// --- The documents behind them -------------------------------------------------------------------

std::optional<std::pair<std::string, support::Url>> Simulator::Impl::caller(Page page) {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(page.id);
  if (it == documents_.end() || !it->second.current) return std::nullopt;
  return std::pair{it->second.label, it->second.url};
}

bool Simulator::Impl::track(Page page, const std::shared_ptr<PendingCall::State>& state) {
  // Held across the check, so that a retirement after it waits and then finds the call.
  std::lock_guard lock(calls_mutex_);
  if (!is_current(page)) return false;
  auto& calls = calls_[page.id];
  // States that nobody holds any more are dropped here, so a page making many calls does not grow
  // its list without end.
  std::erase_if(calls, [](const auto& weak) { return weak.expired(); });
  calls.push_back(state);
  return true;
}

void Simulator::Impl::document_retired(std::uint64_t document) {
  std::vector<std::weak_ptr<PendingCall::State>> orphans;
  {
    std::lock_guard lock(calls_mutex_);
    auto it = calls_.find(document);
    if (it == calls_.end()) return;
    // Moved out so that gone() locks each state and wakes its waiters without calls_mutex_ held.
    orphans = std::move(it->second);
    calls_.erase(it);
  }
  for (auto& weak : orphans) {
    if (auto state = weak.lock()) state->gone();
  }
}

std::expected<void, Error> Simulator::Impl::push_state(Page page, const support::Url& url) {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(page.id);
  if (it == documents_.end() || !it->second.current) {
    return std::unexpected(Error{"the page is gone"});
  }
  if (!(it->second.url.origin() == url.origin())) {
    return std::unexpected(Error{"a page cannot move its URL to another origin"});
  }
  // The document keeps its id, so its tracked calls and its Page stay valid.
  it->second.url = url;
  return {};
}

std::size_t Simulator::Impl::held_documents() const {
  std::lock_guard lock(mutex_);
  return documents_.size();
}

bool Simulator::Impl::is_current(Page page) const {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(page.id);
  return it != documents_.end() && it->second.current;
}

std::optional<Page> Simulator::Impl::page_of(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // A destroyed window can still have a record, so finding the label is not enough.
  if (it == windows_.end() || it->second.destroyed) return std::nullopt;
  return Page{it->second.document};
}

}  // namespace framework::headless
