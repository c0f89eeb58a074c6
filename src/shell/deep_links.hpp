// Deep links: URLs of the program's own scheme, handed as text to the pages of the web app
// ("brambleton:deep-link") with the main window brought to the front. They come from the first
// launch's command line (500 ms after setup, without repeats), from later launches through the
// deep-link component, and from the main window's navigations. Nothing about them is kept, and
// their text is never logged: it may carry sign-in codes.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "page_calls/result.hpp"

namespace shell {

inline constexpr std::string_view kDeepLinkPrefix = "brambleton://";
inline constexpr std::string_view kDeepLinkEvent = "brambleton:deep-link";
inline constexpr std::chrono::milliseconds kStartupDeepLinkDelay{500};

// Emits {"url": text} to every listener, then shows, unminimizes and focuses the main window when
// there is one; each failure is dropped and the next step still runs. Never navigates.
void forward_deep_link(const framework::App& app, std::string_view url);

// Setup: listen to the deep-link component's URL events, then register the scheme (the outcome
// of the registration is dropped).
void register_deep_link_listener(const framework::App& app);
void register_deep_link_schemes(const framework::App& app);

// Setup's last step: the launch's links go to a thread of their own that forwards them after
// kStartupDeepLinkDelay; no links, no thread. Answers "failed to spawn thread: <reason>" when the
// thread cannot start.
page_calls::CommandResult<> deliver_startup_deep_links(const framework::App& app);

// The arguments that begin with the prefix (the program path too), in order; arguments that are
// not valid UTF-8 are skipped.
std::vector<std::string> collect_startup_deep_links(std::span<const std::string> args);
// Drops every text equal, byte for byte, to an earlier one.
std::vector<std::string> dedupe_deep_links(std::vector<std::string> links);
// The delivery thread's body: waits, removes repeats, forwards in order.
void forward_startup_deep_links(const framework::App& app, std::vector<std::string> links);

// A URL event's payload: a JSON array of URL texts. Anything else, or any element that is not a
// URL, and the whole event is ignored.
void on_deep_link_urls(const framework::App& app, std::string_view payload);

// A later launch's hand-over, on the main thread: its command line goes to the deep-link
// component (which announces a single link at once), then the main window comes forward.
void on_second_instance(const framework::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace shell
