// The headless backend's pages: top-level documents that run no script, one current per window,
// each with its URL, init scripts and the events delivered to it; a new document retires the old
// one and drops it.
#include <mutex>
#include <string>
#include <utility>

#include "framework/backends/headless/backend.hpp"

namespace framework::headless {

std::expected<support::Url, Error> HeadlessBackend::url(std::string_view label) {
  return read("url", label, [this](const Record& r) { return documents_.at(r.document).url; });
}

std::expected<void, Error> HeadlessBackend::navigate(std::string_view label,
                                                     const support::Url& url) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = begin("navigate", label, std::string_view(url.href())); !found) {
      return std::unexpected(found.error());
    }
  }
  // The program's own navigations ask the handler too; a cancelled one is not a failure.
  auto core = this->core();
  if (core && core->allow_navigation(label, url)) commit(label, url);
  return {};
}

void HeadlessBackend::deliver_event(std::string_view label, const detail::PageEvent& event) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.destroyed) return;
  documents_.at(it->second.document)
      .events.push_back(ReceivedEvent{.event = event.event,
                                      .event_id = event.event_id,
                                      .handler = event.handler,
                                      .payload = event.payload});
}

std::optional<Page> HeadlessBackend::commit(std::string_view label, const support::Url& url) {
  std::uint64_t retired = 0;
  Page page;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.destroyed) return std::nullopt;
    retired = it->second.document;
    retire_document(retired);
    // Nothing of a replaced document is needed again: a page the backend no longer knows is gone
    // to every check, exactly as a retired one, so reloads and navigations do not pile up.
    documents_.erase(retired);
    it->second.document = new_document(std::string(label), url, it->second.init_scripts);
    page.id = it->second.document;
  }
  document_retired(retired);
  if (auto core = this->core()) core->document_replaced(label);
  return page;
}

std::uint64_t HeadlessBackend::new_document(std::string label, const support::Url& url,
                                            std::vector<std::string> init_scripts) {
  const std::uint64_t id = next_document_++;
  documents_.emplace(id, Document{.label = std::move(label),
                                  .url = url,
                                  .init_scripts = std::move(init_scripts),
                                  .events = {},
                                  .current = true});
  return id;
}

void HeadlessBackend::retire_document(std::uint64_t id) {
  auto it = documents_.find(id);
  if (it != documents_.end()) it->second.current = false;
}

}  // namespace framework::headless
