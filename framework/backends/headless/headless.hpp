// The headless backend's control surface, for tests and the headless driver (the library
// brambleton_headless_controls, which the program never links): no display; windows are records,
// pages are simulated top-level documents, time can be virtual, every call the framework makes on
// a window is logged, and any window operation can be made to fail. src/ never includes this
// header.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/backends/headless/records.hpp"

namespace framework::headless {

// Virtual time: nothing moves until advance(). Sleeping tasks wake when their time has come.
class ManualClock final : public Clock {
 public:
  // 2025-01-01T00:00:00Z, so wall-clock readings are reproducible.
  static constexpr std::chrono::system_clock::time_point kDefaultWallStart{
      std::chrono::seconds(1735689600)};

  explicit ManualClock(std::chrono::system_clock::time_point wall_start = kDefaultWallStart);

  std::chrono::steady_clock::time_point steady_now() const override;
  std::chrono::system_clock::time_point system_now() const override;
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override;

  void advance(std::chrono::nanoseconds duration);
  // How many threads sleep in sleep_for now; lets a test advance only once a task is waiting.
  std::size_t sleepers() const;
  // How many sleeps have begun so far; tells a test that a task went round and sleeps again.
  std::uint64_t sleeps_begun() const;

 private:
  const std::chrono::system_clock::time_point wall_start_;
  mutable std::mutex mutex_;
  std::condition_variable advanced_;
  std::chrono::nanoseconds elapsed_{0};  // guarded by mutex_
  std::size_t sleepers_ = 0;             // guarded by mutex_
  std::uint64_t sleeps_begun_ = 0;       // guarded by mutex_
};

// A package file holding `bytes` as a finished download leaves it (in its own private folder,
// removed with the last copy), for tests of what holds packages. Nothing has verified it.
std::expected<DownloadedPackage, Error> stored_package(std::string_view bytes);

struct Options {
  bool virtual_time = true;  // a ManualClock; otherwise the system clock
  std::vector<Monitor> monitors = {default_monitor()};
  // Real time a wait for an answer may take before it gives up, so a broken test fails, not hangs.
  std::chrono::milliseconds wait_limit = std::chrono::seconds(10);
  // URLs given to the opener are only recorded (opened_urls); true also starts the desktop's
  // real handler for them.
  bool system_opener = false;
  // Only true claims the per-user single instance for real (a lock and a socket in the runtime
  // folder); otherwise every build is a first launch and second_instance() stands for later ones.
  bool system_single_instance = false;
  // URL-scheme registrations are only logged ("register_url_schemes <schemes>") unless true, which
  // also writes the desktop entry into $XDG_DATA_HOME/applications.
  bool system_url_schemes = false;
  // The preferred interface languages are those of set_preferred_languages (none at first) unless
  // true, which reads them from the locale environment.
  bool system_languages = false;
};

struct WindowState {
  std::string label;
  std::string url;  // href of the current document
  Page page;
  std::string title;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool destroyed = false;
  PhysicalPosition position;  // outer: the frame's top-left corner
  PhysicalSize size;          // inner: the content area
  PhysicalSize outer_size;    // the content and the frame
  WindowFrame frame;          // none unless set_frame gave the window one
  bool fullscreen = false;
};

// The tray icon as the framework built it; the items are its menu's, top to bottom.
struct TrayState {
  std::string id;
  std::string tooltip;
  bool menu_on_left_click = false;
  std::optional<PhysicalSize> icon;  // the image's size, when it has one
  std::vector<TrayItemState> items;
};

// A message dialog as the program showed it; ids count from 1 in the order dialogs were asked for.
struct DialogState {
  std::uint64_t id = 0;
  std::string title;
  std::string text;
  MessageButtons buttons = MessageButtons::ok;
  MessageKind kind = MessageKind::info;
  bool open = true;  // until it is answered or ended
};

// How the user (or the desktop) ends a dialog: a button, the window's close button (no button,
// answered false), or no answer at all (the handler is dropped uncalled).
enum class DialogEnd { ok, cancel, close, no_answer };

// A page call on its way. The channel answers it once; if its page goes away first it never is.
class PendingCall {
 public:
  bool answered() const;
  std::optional<InvokeAnswer> answer() const;
  std::size_t answer_count() const;
  bool page_gone() const;

  struct State;

 private:
  friend class Simulator;
  std::shared_ptr<State> state_;
};

// The control surface. Copies share one backend. Calls that wait (invoke, wait, pump_until) pump
// the loop when made on the main thread and block otherwise; desktop events (close requests,
// menu clicks, tray events, other instances, advancing time) are queued like real ones and, on the
// main thread, handled before the call returns.
class Simulator {
 public:
  explicit Simulator(Options options = {});

  // Give this to Builder::build.
  std::shared_ptr<detail::Backend> backend() const;
  Clock& clock() const;

  // --- The loop -----------------------------------------------------------------------------
  // Pumps until nothing is due now (main thread); answers how many tasks ran.
  std::size_t settle() const;
  // Pumps or waits until done() holds or Options::wait_limit passes; answers done().
  bool pump_until(const std::function<bool()>& done) const;

  // --- Time ---------------------------------------------------------------------------------
  // Moves virtual time on and runs what became due; an error with the system clock.
  std::expected<void, Error> advance(std::chrono::nanoseconds duration) const;
  // What waits for time to pass: threads asleep on the clock and main-thread tasks set to run
  // later (App::run_on_main_thread_after); lets a test advance only once a task is waiting.
  std::size_t sleeping_tasks() const;
  // How many such waits have begun so far; tells a test that a task went round and waits again.
  std::uint64_t waits_begun() const;

  // --- Pages --------------------------------------------------------------------------------
  std::optional<Page> page(std::string_view label) const;  // the window's current document
  // A navigation the user or the page started: the window's navigation handler may cancel it,
  // and then the old document stays.
  std::expected<Page, Error> load_page(std::string_view label, std::string_view url) const;
  std::expected<Page, Error> reload(std::string_view label) const;  // same URL, new document
  // The page changes its own URL within its origin (the history API): the same document stays,
  // and no navigation handler is asked.
  std::expected<void, Error> push_state(Page page, std::string_view url) const;
  // A new document at `url` that no navigation handler is asked about: for tests that need a
  // window on a page its own policy would never let it reach.
  std::expected<Page, Error> place_page(std::string_view label, std::string_view url) const;
  std::optional<std::string> page_url(Page page) const;
  bool is_current(Page page) const;
  std::vector<std::string> init_scripts(Page page) const;  // the scripts that ran before the page's
  std::vector<ReceivedEvent> events(Page page) const;
  // The documents the backend keeps: each window's current or, once destroyed, last one. A
  // replaced document is dropped: a page the backend does not know is gone to every check.
  std::size_t held_documents() const;

  // A call from the page, judged by the page's own URL.
  PendingCall start_invoke(Page page, std::string command,
                           InvokeBody body = nlohmann::json::object()) const;
  std::expected<InvokeAnswer, Error> wait(const PendingCall& call) const;
  std::expected<InvokeAnswer, Error> invoke(Page page, std::string command,
                                            InvokeBody body = nlohmann::json::object()) const;
  void set_document_title(Page page, std::string title) const;
  NewWindowResponse request_new_window(Page page, std::string_view url) const;

  // --- Windows and the desktop --------------------------------------------------------------
  std::optional<WindowState> window(std::string_view label) const;
  void request_close(std::string_view label) const;  // the user's close button
  void click_menu(std::string id) const;
  void tray_event(TrayIconEvent event) const;
  void second_instance(std::vector<std::string> args, std::string cwd) const;
  void set_monitors(std::vector<Monitor> monitors) const;
  // The frame the desktop gives the window `label`, now (its content keeps its size) and whenever
  // a window of that label is made again; a window without decorations never has one. Windows
  // have no frame until this is called.
  void set_frame(std::string label, WindowFrame frame) const;
  // The user puts the window into full-screen mode or takes it out (no framework call is logged).
  void set_fullscreen(std::string_view label, bool fullscreen) const;

  // --- The opener ---------------------------------------------------------------------------
  // The serialisations of the URLs the opener was asked to open, oldest first, failed ones
  // included. inject_fault("open_url", "", message) makes the opener fail.
  std::vector<std::string> opened_urls() const;

  // --- Message dialogs ----------------------------------------------------------------------
  // Every dialog shown so far, oldest first. inject_fault("message_dialog", "", message) makes
  // showing fail (the dialog then ends without an answer).
  std::vector<DialogState> dialogs() const;
  // Ends an open dialog as `how` says; the answer reaches the program on the main thread (before
  // this returns when called there). Fails for an id that is not open, and for Cancel on a dialog
  // without that button.
  std::expected<void, Error> end_dialog(std::uint64_t id, DialogEnd how) const;

  // --- The tray and the desktop session -----------------------------------------------------
  // Menu choices and tray clicks are sent with click_menu and tray_event above.
  std::optional<TrayState> tray(std::string_view id) const;
  // What App::preferred_languages answers (unless Options::system_languages).
  void set_preferred_languages(std::vector<std::string> languages) const;

  // --- Call log and faults ------------------------------------------------------------------
  // One line per framework call on a window: "<operation> <label>[ <argument>]", e.g.
  // "show main", "navigate main https://example.com/", "set_size main 800x600". Menus, the tray
  // and scheme registration log too, with the item id, the menu's item ids joined by ",", the
  // tray id or the schemes joined by "," as label: "create_menu_item open",
  // "create_menu open,update,quit", "create_tray main", "set_menu_item_text open",
  // "register_url_schemes brambleton". A message dialog logs its id, kind and buttons:
  // "message_dialog 1 info ok_cancel".
  std::vector<std::string> call_log() const;
  void clear_call_log() const;
  // Makes every later `operation` on `label` fail with `message` (it is still logged).
  void inject_fault(std::string operation, std::string label, std::string message) const;
  void clear_faults() const;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace framework::headless
