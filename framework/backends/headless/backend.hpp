// The headless backend's class, declared for its sources, one per concept: backend.cpp (the loop,
// the desktop session, the call log and faults, the default backend), windows.cpp (window records:
// actions, geometry, monitors), pages.cpp (simulated top-level documents and the calls they make),
// tray.cpp (menu and tray records), dialog.cpp (message dialog records), clock.cpp (virtual time)
// and control.cpp (the Simulator that tests and the headless driver use). Private to them.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/backends/headless/headless.hpp"
#include "framework/detail/backend.hpp"
#include "framework/detail/core.hpp"

namespace framework::headless {

struct PendingCall::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<InvokeAnswer> answers;  // guarded by mutex
  bool page_gone = false;             // guarded by mutex

  void add(InvokeAnswer answer);
  void gone();
};

class Simulator::Impl final : public detail::Backend {
 public:
  explicit Impl(Options options);

  // --- The loop (backend.cpp) ------------------------------------------------------------------
  Clock& clock() override { return manual_clock_ ? *manual_clock_ : system_clock(); }
  void wake() override {}  // the core's own loop waits on its queue; nothing native to wake
  void run_loop(detail::Core& core) override { core.run_default_loop(); }
  void exit(int code) override;

  // --- Window records (windows.cpp) ------------------------------------------------------------
  std::expected<void, Error> create_window(const WebviewWindowBuilder::Blueprint& blueprint,
                                           const support::Url& url) override;
  void destroy_window(std::string_view label) override;
  std::expected<void, Error> act(std::string_view label, detail::WindowAction action) override;
  std::expected<bool, Error> flag(std::string_view label, detail::WindowFlag which) override;
  std::expected<std::string, Error> title(std::string_view label) override;
  std::expected<PhysicalPosition, Error> outer_position(std::string_view label) override;
  std::expected<PhysicalPosition, Error> inner_position(std::string_view label) override;
  std::expected<PhysicalSize, Error> outer_size(std::string_view label) override;
  std::expected<PhysicalSize, Error> inner_size(std::string_view label) override;
  std::expected<void, Error> set_position(std::string_view label, PhysicalPosition p) override;
  std::expected<void, Error> set_size(std::string_view label, PhysicalSize size) override;
  std::expected<void, Error> set_title(std::string_view label, std::string_view title) override;
  std::expected<void, Error> set_min_size(std::string_view label,
                                          std::optional<PhysicalSize> size) override;
  std::expected<double, Error> scale_factor(std::string_view label) override;
  std::expected<std::optional<Monitor>, Error> current_monitor(std::string_view label) override;
  std::expected<std::optional<Monitor>, Error> primary_monitor(std::string_view label) override;
  std::expected<std::vector<Monitor>, Error> available_monitors(std::string_view label) override;
  std::expected<bool, Error> is_fullscreen(std::string_view label) override;

  // --- Pages (pages.cpp) -----------------------------------------------------------------------
  std::expected<support::Url, Error> url(std::string_view label) override;
  std::expected<void, Error> navigate(std::string_view label, const support::Url& url) override;
  void deliver_event(std::string_view label, const detail::PageEvent& event) override;

  // --- Message dialogs (dialog.cpp) ------------------------------------------------------------
  std::expected<void, Error> show_message_dialog(const detail::MessageDialogRecord& dialog,
                                                 detail::DialogAnswer answer) override;

  // --- Menus and the tray (tray.cpp): records that Simulator::tray reads back ------------------
  std::expected<void, Error> create_menu_item(const detail::MenuItemRecord& item) override;
  std::expected<void, Error> create_menu(std::uint64_t menu,
                                         const std::vector<std::uint64_t>& items) override;
  std::expected<void, Error> create_tray(const detail::TrayRecord& tray) override;
  std::expected<void, Error> set_menu_item_text(std::uint64_t key, std::string_view text) override;

  // --- The desktop session (backend.cpp) -------------------------------------------------------
  std::expected<void, Error> open_url(const support::Url& url) override;
  std::expected<void, Error> register_url_schemes(
      const detail::SchemeRegistration& registration) override;
  std::vector<std::string> preferred_languages() override;
  bool guards_single_instance() const override { return options_.system_single_instance; }

  // --- For the Simulator -----------------------------------------------------------------------
  struct Document {
    std::string label;
    support::Url url;
    std::vector<std::string> init_scripts;
    std::vector<ReceivedEvent> events;
    bool current = true;
    std::vector<std::weak_ptr<PendingCall::State>> calls;  // awaiting answers
  };

  // Pages (pages.cpp).
  // Replaces the window's document by a new one at `url`; answers it, or nothing without a window.
  std::optional<Page> commit(std::string_view label, const support::Url& url);
  // The window label and URL of a page that may still call, or nothing.
  std::optional<std::pair<std::string, support::Url>> caller(Page page);
  // Registers a call of a current page; false when the page is gone.
  bool track(Page page, const std::shared_ptr<PendingCall::State>& state);
  std::expected<void, Error> push_state(Page page, const support::Url& url);
  bool is_current(Page page) const;
  std::size_t held_documents() const;
  template <class F>
  auto with_document(Page page, F&& fn) const
      -> std::optional<decltype(fn(std::declval<const Document&>()))> {
    std::lock_guard lock(mutex_);
    auto it = documents_.find(page.id);
    if (it == documents_.end()) return std::nullopt;
    return fn(it->second);
  }
  std::optional<Page> page_of(std::string_view label) const;

  // Window records (windows.cpp).
  std::optional<WindowState> state(std::string_view label) const;
  bool window_alive(std::string_view label) const;
  void set_monitors(std::vector<Monitor> monitors);
  void set_frame(std::string label, WindowFrame frame);
  void set_fullscreen(std::string_view label, bool fullscreen);

  // The call log and faults, the desktop session (backend.cpp).
  std::vector<std::string> call_log() const;
  void clear_call_log();
  void inject_fault(std::string operation, std::string label, std::string message);
  void clear_faults();
  std::vector<std::string> opened_urls() const;
  void set_preferred_languages(std::vector<std::string> languages);

  // Menus and the tray (tray.cpp).
  std::optional<TrayState> tray_state(std::string_view id) const;

  // Message dialogs (dialog.cpp).
  std::vector<DialogState> dialogs() const;
  // Closes an open dialog's record and hands over its answer.
  std::expected<detail::DialogAnswer, Error> take_dialog(std::uint64_t id, DialogEnd how);

  ManualClock* manual_clock() const { return manual_clock_.get(); }
  const Options& options() const { return options_; }

 private:
  struct Record {
    std::string title;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool destroyed = false;
    bool resizable = true;
    bool fullscreen = false;
    bool decorated = true;
    PhysicalPosition position;          // outer
    PhysicalSize size;                  // inner
    PhysicalSize min_size;              // inner
    PhysicalPosition restore_position;  // where unmaximize goes back to
    PhysicalSize restore_size;
    std::vector<std::string> init_scripts;
    std::uint64_t document = 0;
  };
  struct Tray {
    std::string tooltip;
    bool menu_on_left_click = false;
    std::optional<PhysicalSize> icon;
    std::optional<std::uint64_t> menu;
  };
  using WindowEvents = std::vector<std::pair<std::string, WindowEvent::Kind>>;

  // mutex_ held by the callers of everything below.

  // Window records (windows.cpp).
  Monitor primary() const;
  // The frame the desktop draws around the window `label` (none without decorations).
  WindowFrame frame_of(std::string_view label, const Record& record) const;
  PhysicalSize outer_size_of(std::string_view label, const Record& record) const;
  // The monitor that holds the centre of the window's outer rectangle.
  std::optional<Monitor> monitor_of(std::string_view label, const Record& record) const;
  void maximize(std::string_view label, Record& record, const Monitor& monitor) const;
  static void unfocus(std::string_view label, Record& record, WindowEvents& events);
  // The live window `label` after logging the operation and checking for an injected fault.
  std::expected<Record*, Error> begin(std::string_view operation, std::string_view label,
                                      std::string_view argument = {});
  // A logged read of a live window: fn's answer for it, or the fault or "window not found".
  template <class F>
  auto read(std::string_view operation, std::string_view label, F&& fn)
      -> std::expected<decltype(fn(std::declval<const Record&>())), Error> {
    std::lock_guard lock(mutex_);
    auto found = begin(operation, label);
    if (!found) return std::unexpected(found.error());
    return fn(**found);
  }

  // Pages (pages.cpp).
  std::uint64_t new_document(std::string label, const support::Url& url,
                             std::vector<std::string> init_scripts);
  // The document can no longer call or be answered; answers the calls it was waiting for. Only a
  // destroyed window's last document is kept after this (its record shows that page's URL).
  std::vector<std::shared_ptr<PendingCall::State>> retire_document(std::uint64_t id);

  // The call log (backend.cpp): logs the operation and answers its injected fault, if any.
  std::expected<void, Error> log_and_check(std::string_view operation, std::string_view label,
                                           std::string_view argument = {});

  const Options options_;
  std::unique_ptr<ManualClock> manual_clock_;  // set by the constructor with virtual time

  mutable std::mutex mutex_;
  std::map<std::string, Record, std::less<>> windows_;                 // guarded by mutex_
  std::map<std::uint64_t, Document> documents_;                        // guarded by mutex_
  std::uint64_t next_document_ = 1;                                    // guarded by mutex_
  std::vector<Monitor> monitors_;                                      // guarded by mutex_
  std::map<std::string, WindowFrame, std::less<>> frames_;             // guarded by mutex_
  std::vector<std::string> log_;                                       // guarded by mutex_
  std::map<std::pair<std::string, std::string>, std::string> faults_;  // guarded by mutex_
  std::vector<std::string> opened_;                                    // guarded by mutex_
  std::map<std::uint64_t, TrayItemState> menu_items_;                  // guarded by mutex_
  std::map<std::uint64_t, std::vector<std::uint64_t>> menus_;          // guarded by mutex_
  std::map<std::string, Tray, std::less<>> trays_;                     // guarded by mutex_
  std::vector<std::string> languages_;                                 // guarded by mutex_
  std::vector<DialogState> dialogs_;                                   // guarded by mutex_
  std::map<std::uint64_t, detail::DialogAnswer> answers_;  // open dialogs; guarded by mutex_
  std::uint64_t next_dialog_ = 1;                          // guarded by mutex_
};

}  // namespace framework::headless
