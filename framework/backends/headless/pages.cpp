// The headless backend's pages: simulated top-level documents, one current per window, each with
// its URL, init scripts, received events and the calls it waits on; a new document retires the old
// one, whose calls then learn that their page went away, and drops it.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "framework/backends/headless/backend.hpp"

namespace framework::headless {

// --- Calls on their way --------------------------------------------------------------------------

void PendingCall::State::add(InvokeAnswer answer) {
  {
    std::lock_guard lock(mutex);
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

// --- The backend's side --------------------------------------------------------------------------

std::expected<support::Url, Error> Simulator::Impl::url(std::string_view label) {
  return read("url", label, [this](const Record& r) { return documents_.at(r.document).url; });
}

std::expected<void, Error> Simulator::Impl::navigate(std::string_view label,
                                                     const support::Url& url) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = begin("navigate", label, url.href()); !found) {
      return std::unexpected(found.error());
    }
  }
  // The program's own navigations ask the handler too; a cancelled one is not a failure.
  auto core = this->core();
  if (core && core->allow_navigation(label, url)) commit(label, url);
  return {};
}

void Simulator::Impl::deliver_event(std::string_view label, const detail::PageEvent& event) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.destroyed) return;
  documents_.at(it->second.document)
      .events.push_back(ReceivedEvent{.event = event.event,
                                      .event_id = event.event_id,
                                      .handler = event.handler,
                                      .payload = event.payload});
}

// --- Documents -----------------------------------------------------------------------------------

std::optional<Page> Simulator::Impl::commit(std::string_view label, const support::Url& url) {
  std::vector<std::shared_ptr<PendingCall::State>> orphans;
  Page page;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.destroyed) return std::nullopt;
    orphans = retire_document(it->second.document);
    // Nothing of a replaced document is needed again: a page the backend no longer knows is gone
    // to every check, exactly as a retired one, so reloads and navigations do not pile up.
    documents_.erase(it->second.document);
    it->second.document = new_document(std::string(label), url, it->second.init_scripts);
    page.id = it->second.document;
  }
  for (auto& state : orphans) state->gone();
  if (auto core = this->core()) core->document_replaced(label);
  return page;
}

std::optional<std::pair<std::string, support::Url>> Simulator::Impl::caller(Page page) {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(page.id);
  if (it == documents_.end() || !it->second.current) return std::nullopt;
  return std::pair{it->second.label, it->second.url};
}

bool Simulator::Impl::track(Page page, const std::shared_ptr<PendingCall::State>& state) {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(page.id);
  if (it == documents_.end() || !it->second.current) return false;
  std::erase_if(it->second.calls, [](const auto& weak) { return weak.expired(); });
  it->second.calls.push_back(state);
  return true;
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
  if (it == windows_.end() || it->second.destroyed) return std::nullopt;
  return Page{it->second.document};
}

std::uint64_t Simulator::Impl::new_document(std::string label, const support::Url& url,
                                            std::vector<std::string> init_scripts) {
  const std::uint64_t id = next_document_++;
  documents_.emplace(id, Document{.label = std::move(label),
                                  .url = url,
                                  .init_scripts = std::move(init_scripts),
                                  .events = {},
                                  .current = true,
                                  .calls = {}});
  return id;
}

std::vector<std::shared_ptr<PendingCall::State>> Simulator::Impl::retire_document(
    std::uint64_t id) {
  std::vector<std::shared_ptr<PendingCall::State>> orphans;
  auto it = documents_.find(id);
  if (it == documents_.end()) return orphans;
  it->second.current = false;
  for (auto& weak : it->second.calls) {
    if (auto state = weak.lock()) orphans.push_back(std::move(state));
  }
  it->second.calls.clear();
  return orphans;
}

}  // namespace framework::headless
