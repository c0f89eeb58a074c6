// Deep links from the command line, later launches and the deep-link component's events.
#include "shell/deep_links.hpp"

#include <unordered_set>
#include <utility>

#include "framework/deep_link.hpp"
#include "page_calls/access.hpp"
#include "page_calls/window_focus.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"
#include "support/url.hpp"

namespace shell {

// Gathers deep links from several sources and funnels them into forward_deep_link, which tells the
// pages and raises the main window. At startup, deliver_startup_deep_links joins the command
// line's links with the component's recorded URLs and starts a thread that waits, removes repeats
// and forwards the rest. Later URL events reach on_deep_link_urls through the registered listener.
// A second launch only passes its arguments to the component and focuses the main window itself.
void forward_deep_link(const framework::App& app, std::string_view url) {
  (void)app.emit(kDeepLinkEvent, nlohmann::json{{"url", std::string(url)}});
  auto main = app.get_window(page_calls::kMainWindowLabel);
  if (!main) return;
  (void)page_calls::bring_forward(*main, page_calls::OnFailure::carry_on);
}

// The listener holds its own copy of `app`, since it is called long after this function has
// returned.
void register_deep_link_listener(const framework::App& app) {
  framework::DeepLink* component = app.deep_link();
  if (component == nullptr) return;
  // The component calls this on the thread that raises the event; nothing here calls back into it.
  component->on_open_urls([app](const std::string& payload) { on_deep_link_urls(app, payload); });
}

void register_deep_link_schemes(const framework::App& app) {
  if (framework::DeepLink* component = app.deep_link()) (void)component->register_schemes();
}

std::vector<std::string> collect_startup_deep_links(std::span<const std::string> args) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    // The UTF-8 test is needed because the text later becomes a JSON string, and the JSON library
    // throws when it writes out invalid UTF-8.
    if (arg.starts_with(kDeepLinkPrefix) && support::is_valid_utf8(arg)) links.push_back(arg);
  }
  return links;
}

std::vector<std::string> dedupe_deep_links(std::vector<std::string> links) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (auto& link : links) {
    // The set takes a copy before the move empties `link`. A repeat makes `second` false, so [a,
    // b, a] gives [a, b].
    if (seen.insert(link).second) kept.push_back(std::move(link));
  }
  return kept;
}

void forward_startup_deep_links(const framework::App& app, std::vector<std::string> links) {
  // An application that shuts down first ends the wait, and the links go nowhere.
  if (!app.clock().sleep_for(kStartupDeepLinkDelay, app.stop_token())) return;
  for (const auto& link : dedupe_deep_links(std::move(links))) forward_deep_link(app, link);
}

page_calls::CommandResult<> deliver_startup_deep_links(const framework::App& app) {
  std::vector<std::string> links = collect_startup_deep_links(app.args());
  if (const framework::DeepLink* component = app.deep_link()) {
    // A failed query and an empty answer both leave just the command line's links. A link may come
    // from both sources; the thread removes the repeat if the texts match exactly.
    if (auto recorded = component->current_urls(); recorded && *recorded) {
      for (const auto& url : **recorded) links.push_back(url.href());
    }
  }
  if (links.empty()) return {};
  auto started = app.start_thread([app, links = std::move(links)]() mutable {
    forward_startup_deep_links(app, std::move(links));
  });
  if (!started) return std::unexpected("failed to spawn thread: " + started.error().message);
  return {};
}

void on_deep_link_urls(const framework::App& app, std::string_view payload) {
  const auto list = support::parse_strict(payload);
  if (!list || !list->is_array()) return;
  // Everything is checked before anything is forwarded, so a bad last element also stops the good
  // ones ahead of it.
  std::vector<std::string> urls;
  for (const auto& element : *list) {
    if (!element.is_string()) return;
    auto url = support::Url::parse(element.get_ref<const std::string&>());
    if (!url) return;
    urls.push_back(url->href());
  }
  for (const auto& url : urls) forward_deep_link(app, url);
}

void on_second_instance(const framework::App& app, std::vector<std::string> args, std::string) {
  // A single link is announced by the component before the window comes forward.
  if (framework::DeepLink* component = app.deep_link()) component->handle_cli(args);
  (void)page_calls::focus_main_window(app);
}

}  // namespace shell
