// The headless backend: what an application runs on when there is no display, and what the test
// controls (the Simulator, simulator.hpp) build on. Windows are records, pages are top-level
// documents that run no script, menus, the tray and message dialogs are records, and time is the
// system's. One source per concept: backend.cpp (the class and the default backend), windows.cpp
// (window records: actions, geometry, monitors), pages.cpp (documents), tray.cpp (menu and tray
// records), dialog.cpp (message dialogs, which nobody sees). Private to the headless backend and
// its controls.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "framework/backends/headless/records.hpp"
#include "framework/detail/backend.hpp"
#include "framework/detail/core.hpp"

namespace framework::headless {

class HeadlessBackend : public detail::Backend {
 public:
  // What a call acts with, for the test controls' call log: nothing, a text (a URL, a title), a
  // position, a size, or a minimum size that may be none.
  using CallArgument = std::variant<std::monostate, std::string_view, PhysicalPosition,
                                    PhysicalSize, std::optional<PhysicalSize>>;

  explicit HeadlessBackend(std::vector<Monitor> monitors = {default_monitor()});

  // --- The loop: the core's own, on the system clock ---------------------------------------------
  Clock& clock() override { return system_clock(); }
  void wake() override {}  // the core's own loop waits on its queue; nothing native to wake
  void run_loop(detail::Core& core) override { core.run_default_loop(); }
  void exit(int /*code*/) override {}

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

  // --- Message dialogs (dialog.cpp): open for good, as nobody sees them -------------------------
  std::expected<void, Error> show_message_dialog(const detail::MessageDialogRecord& dialog,
                                                 detail::DialogAnswer answer) override;

  // --- Menus and the tray (tray.cpp) -----------------------------------------------------------
  std::expected<void, Error> create_menu_item(const detail::MenuItemRecord& item) override;
  std::expected<void, Error> create_menu(std::uint64_t menu,
                                         const std::vector<std::uint64_t>& items) override;
  std::expected<void, Error> create_tray(const detail::TrayRecord& tray) override;
  std::expected<void, Error> set_menu_item_text(std::uint64_t key, std::string_view text) override;

  // The desktop session (opener, URL schemes, languages, single instance) is the system's: the
  // defaults of detail::Backend.

 protected:
  // Every framework call on a window, menu or tray passes here first, with mutex_ held: the
  // operation, the window label (or the item id, the menu's item ids joined by ",", the tray id)
  // and its argument. An error ends the call with it. Here every call passes; the test controls
  // log it and answer an injected fault.
  virtual std::expected<void, Error> note_call(std::string_view operation, std::string_view label,
                                               const CallArgument& argument);
  // The document can no longer call: its window went to another document or was destroyed.
  // Called without mutex_. Nothing here; the test controls end the calls it was waiting on.
  virtual void document_retired(std::uint64_t /*document*/) {}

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
  struct Document {
    std::string label;
    support::Url url;
    std::vector<std::string> init_scripts;
    std::vector<ReceivedEvent> events;
    bool current = true;
  };
  struct Tray {
    std::string tooltip;
    bool menu_on_left_click = false;
    std::optional<PhysicalSize> icon;
    std::optional<std::uint64_t> menu;
  };

  // Replaces the window's document by a new one at `url`; answers it, or nothing without a live
  // window. Takes mutex_.
  std::optional<Page> commit(std::string_view label, const support::Url& url);

  // mutex_ held by the callers of everything below.

  // Window records (windows.cpp).
  // The frame the desktop draws around the window `label` (none without decorations).
  WindowFrame frame_of(std::string_view label, const Record& record) const;
  PhysicalSize outer_size_of(std::string_view label, const Record& record) const;

  mutable std::mutex mutex_;
  std::map<std::string, Record, std::less<>> windows_;         // guarded by mutex_
  std::map<std::uint64_t, Document> documents_;                // guarded by mutex_
  std::vector<Monitor> monitors_;                              // guarded by mutex_
  std::map<std::string, WindowFrame, std::less<>> frames_;     // guarded by mutex_
  std::map<std::uint64_t, TrayItemState> menu_items_;          // guarded by mutex_
  std::map<std::uint64_t, std::vector<std::uint64_t>> menus_;  // guarded by mutex_
  std::map<std::string, Tray, std::less<>> trays_;             // guarded by mutex_

 private:
  using WindowEvents = std::vector<std::pair<std::string, WindowEvent::Kind>>;

  // mutex_ held by the callers of everything below.

  // Window records (windows.cpp).
  Monitor primary() const;
  // The monitor that holds the centre of the window's outer rectangle.
  std::optional<Monitor> monitor_of(std::string_view label, const Record& record) const;
  void maximize(std::string_view label, Record& record, const Monitor& monitor) const;
  static void unfocus(std::string_view label, Record& record, WindowEvents& events);
  // The live window `label` after noting the operation (which may end it).
  std::expected<Record*, Error> begin(std::string_view operation, std::string_view label,
                                      const CallArgument& argument = {});
  // A noted read of a live window: fn's answer for it, or the note's error or "window not found".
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
  // Only a destroyed window's last document is kept after this (its record shows that page's
  // URL); the caller reports the retirement once mutex_ is released.
  void retire_document(std::uint64_t id);

  std::uint64_t next_document_ = 1;  // guarded by mutex_
  // The answers of the dialogs shown: never given, as no one can see a dialog here; dropped with
  // the backend.
  std::vector<detail::DialogAnswer> unanswered_dialogs_;  // guarded by mutex_
};

}  // namespace framework::headless
