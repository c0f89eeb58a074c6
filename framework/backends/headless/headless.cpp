// The headless backend: window records, simulated documents, a call log with fault injection,
// virtual time, and the Simulator that tests and the headless driver control it through.
#include "framework/backends/headless/headless.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "framework/backend.hpp"
#include "framework/core.hpp"

#if defined(BRAMBLETON_WITH_GTK)
#include "framework/backends/gtk/gtk.hpp"
#endif

namespace framework::headless {

// --- ManualClock -----------------------------------------------------------------------------

namespace {
// Far from zero so that subtracting a delay never goes below the clock's epoch.
constexpr std::chrono::steady_clock::time_point kSteadyStart{std::chrono::hours(24)};
}  // namespace

// Only an offset is kept, so both clocks move together: each reads its own start plus the shared
// elapsed_, which starts here with the wall time the caller chose.
ManualClock::ManualClock(std::chrono::system_clock::time_point wall_start)
    : wall_start_(wall_start) {}

// After advance(5 s) on a new clock this reads 24 h + 5 s past the steady epoch. Real time plays
// no part.
std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return kSteadyStart + elapsed_;
}

std::chrono::system_clock::time_point ManualClock::system_now() const {
  std::lock_guard lock(mutex_);
  // The system clock may tick more coarsely than elapsed_, so the conversion has to be explicit
  // and drops any remainder.
  return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

// Blocks the calling thread until advance() has moved virtual time far enough or a stop is
// requested. Returns true for a completed sleep and false for a stopped one, even when the
// deadline has passed as well.
bool ManualClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  bool stopped = false;  // guarded by mutex_
  // Made before the lock is taken: a stop that already happened runs the callback right here.
  std::stop_callback on_stop(stop, [&] {
    {
      // Setting the flag under mutex_ closes the gap between the sleeper's check of its condition
      // and its going to sleep. Without the lock the notification could fall into that gap and be
      // lost.
      std::lock_guard lock(mutex_);
      stopped = true;
    }
    advanced_.notify_all();
  });
  // Declared after on_stop, so it is released before on_stop is destroyed. That destructor waits
  // for a callback running on another thread, and the callback needs this mutex, so the opposite
  // order could deadlock.
  std::unique_lock lock(mutex_);
  // The deadline is in elapsed time: a 3 s sleep begun at 2 s ends at 5 s, so two advances of 1 s
  // leave it asleep and a third wakes it. A negative duration counts as zero and returns without
  // blocking.
  const auto deadline = elapsed_ + std::max(duration, std::chrono::nanoseconds::zero());
  // Counted under the lock that the wait then releases, so a thread that sees this sleeper in
  // sleepers() knows its deadline is already fixed and can advance past it.
  ++sleepers_;
  advanced_.wait(lock, [&] { return stopped || elapsed_ >= deadline; });
  // The wait holds mutex_ again here. The count falls only when the woken thread gets to run, so
  // sleepers() read straight after advance() may still include it.
  --sleepers_;
  return !stopped;
}

// Virtual time never runs backwards: a negative duration adds nothing, though the sleepers are
// still notified and check again.
void ManualClock::advance(std::chrono::nanoseconds duration) {
  {
    std::lock_guard lock(mutex_);
    elapsed_ += std::max(duration, std::chrono::nanoseconds::zero());
  }
  // Each sleeper has its own deadline, so all are woken and those not yet due go back to waiting.
  advanced_.notify_all();
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

// Stands in wherever a monitor is needed and the list is empty. The work area is 40 pixels shorter
// than the screen, so a maximized window is 1920x1040, not 1920x1080.
Monitor default_monitor() {
  return Monitor{.name = "headless-0",
                 .position = {0, 0},
                 .size = {1920, 1080},
                 .work_area_position = {0, 0},
                 .work_area_size = {1920, 1040},
                 .scale_factor = 1.0};
}

// --- PendingCall -----------------------------------------------------------------------------

struct PendingCall::State {
  // One State is shared by the PendingCall the caller holds, the queued call and its reply
  // callback, while the document keeps only a weak reference. It has its own mutex, so waiting for
  // an answer does not hold up the backend.
  mutable std::mutex mutex;
  std::condition_variable changed;
  // A list and not a single slot, so that a call answered twice shows up in answer_count();
  // answer() keeps returning the first.
  std::vector<InvokeAnswer> answers;  // guarded by mutex
  // Can become true after an answer has arrived, because a document holds on to its calls until it
  // is retired. Readers therefore look at answers first.
  bool page_gone = false;             // guarded by mutex

  void add(InvokeAnswer answer) {
    {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(answer));
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a mutex
    // still held here.
    changed.notify_all();
  }
  void gone() {
    {
      std::lock_guard lock(mutex);
      page_gone = true;
    }
    changed.notify_all();
  }
};

bool PendingCall::answered() const {
  return answer_count() > 0;
}

// Returns a copy of the first answer and leaves it in place, so repeated calls give the same
// result. Empty while nothing has arrived, whether or not the page is gone.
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

// --- The backend -----------------------------------------------------------------------------

using detail::WindowAction;
using detail::WindowFlag;

// One non-recursive mutex guards the mutable state. Methods that report a change to the core
// collect what they need under the lock and call the core after releasing it, since the core may
// run program code that comes back into this backend.
class Simulator::Impl final : public detail::Backend {
 public:
  // options_ is declared before monitors_ and so is ready when the list is copied from it. The
  // copy is what set_monitors() later replaces. A null manual_clock_ is how the other methods
  // recognise real time.
  explicit Impl(Options options) : options_(std::move(options)), monitors_(options_.monitors) {
    if (options_.virtual_time) manual_clock_ = std::make_unique<ManualClock>();
  }

  // Backend -------------------------------------------------------------------------------------

  Clock& clock() override { return manual_clock_ ? *manual_clock_ : system_clock(); }
  void wake() override {}  // the core's own loop waits on its queue; nothing native to wake
  void run_loop(detail::Core& core) override { core.run_default_loop(); }
  // Only leaves a line in the call log; the process keeps running so that a test can look at the
  // code.
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    log_.push_back("exit " + std::to_string(code));
  }

  // Builds the whole record before storing it, so a failed creation leaves no window behind. A
  // label is taken only while its window lives; a destroyed window's label can be used again.
  std::expected<void, Error> create_window(const WebviewWindowBuilder::Blueprint& blueprint,
                                           const support::Url& url) override {
    const WindowConfig& config = blueprint.config;
    std::lock_guard lock(mutex_);
    // Logged before the duplicate check, so refused attempts appear in the call log too, and an
    // injected fault wins over the duplicate error.
    if (auto ok = log_and_check("create", config.label, url.href()); !ok) return ok;
    if (auto it = windows_.find(config.label); it != windows_.end() && !it->second.destroyed) {
      return std::unexpected(Error{"a window with label `" + config.label + "` already exists"});
    }
    const Monitor monitor = monitors_.empty() ? default_monitor() : monitors_.front();
    // The configuration is in logical units and the record in physical pixels: a width of 800 at
    // scale 1.5 becomes 1200.
    const double scale = monitor.scale_factor;
    Record record;
    record.title = config.title;
    record.visible = config.visible;
    record.resizable = config.resizable;
    // Has to be set before the size, because clamp_size reads it from the record. A missing
    // minimum becomes 0, which limits nothing.
    record.min_size = {pixels(config.min_width.value_or(0), scale),
                       pixels(config.min_height.value_or(0), scale)};
    // A window is at least 1x1: pixels() turns a zero, negative or NaN size into 0, and the
    // maximum lifts that to 1.
    record.size = clamp_size(record, {std::max(pixels(config.width, scale), 1U),
                                      std::max(pixels(config.height, scale), 1U)});
    // A position counts only when both coordinates are given. With x alone the window is centred
    // or put in the work area's corner, as if neither had been set.
    if (config.x && config.y) {
      record.position = {coordinate(*config.x * scale), coordinate(*config.y * scale)};
    } else if (config.center) {
      record.position = centred(monitor, record.size);
    } else {
      record.position = monitor.work_area_position;
    }
    // Comes after size and position are settled, because maximize() saves them as the place
    // unmaximize returns to.
    if (config.maximized) maximize(record, monitor);
    // A window created hidden does not take the focus even when configured to. Taking it clears
    // the flag on the other windows first, which keeps a single focused record; no focus events
    // are sent from here.
    if (config.visible && config.focus) {
      for (auto& [label, other] : windows_) other.focused = false;
      record.focused = true;
    }
    // The components' scripts run first, as in a real webview, then the window's own.
    if (auto core = this->core()) {
      for (const auto script : detail::component_page_scripts(*core)) {
        record.init_scripts.emplace_back(script);
      }
    }
    record.init_scripts.insert(record.init_scripts.end(), blueprint.initialization_scripts.begin(),
                               blueprint.initialization_scripts.end());
    // The scripts are copied into the document, and the record keeps its own list so that commit()
    // can give the same scripts to later documents.
    record.document = new_document(config.label, url, record.init_scripts);
    // Overwrites the record of a destroyed window with the same label. That window's documents
    // stay in documents_ and can still be read through their pages.
    windows_.insert_or_assign(config.label, std::move(record));
    return {};
  }

  // Marks the record instead of erasing it, so state() can still describe the window afterwards.
  // An unknown or already destroyed label returns early, so the core hears of each destruction
  // once.
  void destroy_window(std::string_view label) override {
    std::vector<std::shared_ptr<PendingCall::State>> orphans;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end() || it->second.destroyed) return;
      it->second.destroyed = true;
      it->second.visible = false;
      it->second.focused = false;
      orphans = retire_document(it->second.document);
    }
    // Done after mutex_ is released, because gone() takes the call's own mutex and wakes threads
    // that may turn to this backend next.
    for (auto& state : orphans) state->gone();
    if (auto core = this->core()) core->window_destroyed(label);
  }

  // Works in two phases: the record changes under the lock while events are gathered in a list,
  // then the core is told without the lock. The action is logged even when the window is missing.
  std::expected<void, Error> act(std::string_view label, WindowAction action) override {
    const std::string name = action_name(action);
    std::vector<std::pair<std::string, WindowEvent::Kind>> events;
    {
      std::lock_guard lock(mutex_);
      auto found = begin(name, label);
      if (!found) return std::unexpected(found.error());
      Record& record = **found;
      switch (action) {
        case WindowAction::show:
          record.visible = true;
          break;
        case WindowAction::hide:
          record.visible = false;
          // Hiding or minimizing a focused window also takes its focus, with an unfocused event; a
          // window without focus sends nothing.
          unfocus(label, record, events);
          break;
        case WindowAction::set_focus:
          // The old holder gives up the focus first, so its unfocused event comes before the new
          // window's focused event. Focusing the window that already has the focus sends no event.
          for (auto& [other_label, other] : windows_) {
            if (other_label != label) unfocus(other_label, other, events);
          }
          if (!record.focused) events.emplace_back(label, WindowEvent::Kind::focused);
          record.focused = true;
          break;
        case WindowAction::minimize:
          record.minimized = true;
          unfocus(label, record, events);
          break;
        case WindowAction::unminimize:
          record.minimized = false;
          break;
        case WindowAction::maximize:
          // Without this check a second maximize would save the work area as the restore place,
          // and unmaximize could no longer bring back the original size.
          if (!record.maximized) {
            // A window whose centre lies on no monitor is maximized on the primary one.
            maximize(record, monitor_of(record).value_or(primary()));
            events.emplace_back(label, WindowEvent::Kind::resized);
          }
          break;
        case WindowAction::unmaximize:
          // Undoes maximize() from the saved position and size. A window that is not maximized is
          // left alone, since its saved values may be stale or were never set.
          if (record.maximized) {
            record.maximized = false;
            record.position = record.restore_position;
            record.size = record.restore_size;
            events.emplace_back(label, WindowEvent::Kind::resized);
          }
          break;
        // These change nothing in the record here. close and destroy are carried out below once
        // the lock is released, and start_dragging is only logged.
        case WindowAction::start_dragging:
        case WindowAction::close:
        case WindowAction::destroy:
          break;
      }
    }
    auto core = this->core();
    // With no application attached the changes to the record stand and the action succeeds, but
    // nobody is notified.
    if (!core) return {};
    if (action == WindowAction::close) core->request_close(std::string(label));
    // destroy_window takes mutex_ itself, so calling it inside the locked block above would
    // deadlock.
    if (action == WindowAction::destroy) destroy_window(label);
    for (auto& [event_label, kind] : events) core->notify_window_event(event_label, kind);
    return {};
  }

  std::expected<bool, Error> flag(std::string_view label, WindowFlag which) override {
    // Indexed by the flag's numeric value, so the order must match WindowFlag. The names are also
    // what the call log shows and what inject_fault matches.
    static constexpr std::string_view kNames[] = {"is_visible", "is_minimized", "is_maximized",
                                                  "is_focused"};
    return read(kNames[static_cast<std::size_t>(which)], label, [which](const Record& r) {
      switch (which) {
        case WindowFlag::visible:
          return r.visible;
        case WindowFlag::minimized:
          return r.minimized;
        case WindowFlag::maximized:
          return r.maximized;
        case WindowFlag::focused:
          return r.focused;
      }
      return false;
    });
  }

  std::expected<std::string, Error> title(std::string_view label) override {
    return read("title", label, [](const Record& r) { return r.title; });
  }

  std::expected<support::Url, Error> url(std::string_view label) override {
    // at() finds an entry for any stored record, because document ids come from new_document and
    // entries are not erased from documents_.
    return read("url", label, [this](const Record& r) { return documents_.at(r.document).url; });
  }

  std::expected<void, Error> navigate(std::string_view label, const support::Url& url) override {
    {
      // The lock covers only logging and the window check. It must be free before the navigation
      // handler runs, as that is program code that may call this backend; commit() looks the
      // window up again in case it vanished meanwhile.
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

  std::expected<PhysicalPosition, Error> outer_position(std::string_view label) override {
    return read("outer_position", label, [](const Record& r) { return r.position; });
  }
  // Simulated windows have no frame, so the inner and outer values are the same. The two reads
  // still have their own names in the log and for faults.
  std::expected<PhysicalPosition, Error> inner_position(std::string_view label) override {
    return read("inner_position", label, [](const Record& r) { return r.position; });
  }
  std::expected<PhysicalSize, Error> outer_size(std::string_view label) override {
    return read("outer_size", label, [](const Record& r) { return r.size; });
  }
  std::expected<PhysicalSize, Error> inner_size(std::string_view label) override {
    return read("inner_size", label, [](const Record& r) { return r.size; });
  }

  std::expected<void, Error> set_position(std::string_view label, PhysicalPosition p) override {
    {
      std::lock_guard lock(mutex_);
      // Logged as, for example, "set_position main 10,20". Moving a window ends its maximized
      // state, so a later unmaximize does nothing and will not jump back to the old place.
      auto found = begin("set_position", label, std::to_string(p.x) + "," + std::to_string(p.y));
      if (!found) return std::unexpected(found.error());
      (*found)->position = p;
      (*found)->maximized = false;
    }
    if (auto core = this->core())
      core->notify_window_event(std::string(label), WindowEvent::Kind::moved);
    return {};
  }

  // The request is raised to the minimum in each dimension separately: with a minimum of 400x300,
  // asking for 200x500 gives 400x500. The resized event is sent even if the size stays the same.
  std::expected<void, Error> set_size(std::string_view label, PhysicalSize size) override {
    {
      std::lock_guard lock(mutex_);
      auto found =
          begin("set_size", label, std::to_string(size.width) + "x" + std::to_string(size.height));
      if (!found) return std::unexpected(found.error());
      (*found)->size = clamp_size(**found, size);
      (*found)->maximized = false;
    }
    if (auto core = this->core()) {
      core->notify_window_event(std::string(label), WindowEvent::Kind::resized);
    }
    return {};
  }

  std::expected<void, Error> set_title(std::string_view label, std::string_view title) override {
    std::lock_guard lock(mutex_);
    auto found = begin("set_title", label, std::string(title));
    if (!found) return std::unexpected(found.error());
    (*found)->title = title;
    return {};
  }

  // An empty size removes the limit and is logged as "none". The window is only ever enlarged
  // here; lowering the minimum leaves its size alone.
  std::expected<void, Error> set_min_size(std::string_view label,
                                          std::optional<PhysicalSize> size) override {
    {
      std::lock_guard lock(mutex_);
      auto found = begin("set_min_size", label,
                         size ? std::to_string(size->width) + "x" + std::to_string(size->height)
                              : std::string("none"));
      if (!found) return std::unexpected(found.error());
      Record& record = **found;
      record.min_size = size.value_or(PhysicalSize{});
      // Clamps the window's current size against the new limit: 800x600 under a minimum of
      // 1000x500 grows to 1000x600.
      const PhysicalSize grown = clamp_size(record, record.size);
      // The window already satisfies the limit, so there is nothing to report and no resized event
      // is sent.
      if (grown == record.size) return {};
      record.size = grown;
    }
    // Raising the limit above the current size grows the window, as a desktop would.
    if (auto core = this->core())
      core->notify_window_event(std::string(label), WindowEvent::Kind::resized);
    return {};
  }

  std::expected<double, Error> scale_factor(std::string_view label) override {
    // Falls back to the primary monitor when the window's centre is off every monitor, so there is
    // always a scale to return. current_monitor below returns nothing in that case.
    return read("scale_factor", label,
                [this](const Record& r) { return monitor_of(r).value_or(primary()).scale_factor; });
  }
  std::expected<std::optional<Monitor>, Error> current_monitor(std::string_view label) override {
    return read("current_monitor", label, [this](const Record& r) { return monitor_of(r); });
  }
  std::expected<std::optional<Monitor>, Error> primary_monitor(std::string_view label) override {
    // Reports an empty list as no monitor, unlike primary(), which then supplies the default one
    // for calculations.
    return read("primary_monitor", label, [this](const Record&) {
      return monitors_.empty() ? std::optional<Monitor>() : monitors_.front();
    });
  }
  std::expected<std::vector<Monitor>, Error> available_monitors(std::string_view label) override {
    return read("available_monitors", label, [this](const Record&) { return monitors_; });
  }

  std::expected<bool, Error> is_fullscreen(std::string_view label) override {
    return read("is_fullscreen", label, [](const Record& r) { return r.fullscreen; });
  }

  std::expected<void, Error> open_url(const support::Url& url) override {
    {
      std::lock_guard lock(mutex_);
      // Recorded before the fault lookup, so opened_urls() also lists the URLs whose opening was
      // made to fail. The call log gets no line for this operation.
      opened_.push_back(url.href());
      auto fault = faults_.find(std::pair{std::string("open_url"), std::string()});
      if (fault != faults_.end()) return std::unexpected(Error{fault->second});
    }
    // Only with this option does the base backend get to open the URL; otherwise recording it is
    // the whole effect. mutex_ is no longer held at this point.
    if (options_.system_opener) return detail::Backend::open_url(url);
    return {};
  }

  std::expected<void, Error> show_message_dialog(const detail::MessageDialogRecord& dialog,
                                                 detail::DialogAnswer answer) override {
    std::lock_guard lock(mutex_);
    // The id is used up even when a fault refuses the dialog, so the numbers in the log stay
    // unique. The log line reads, for example, "message_dialog 1 info ok".
    const std::uint64_t id = next_dialog_++;
    log_.push_back("message_dialog " + std::to_string(id) + " " + kind_name(dialog.kind) + " " +
                   buttons_name(dialog.buttons));
    auto fault = faults_.find(std::pair{std::string("message_dialog"), std::string()});
    if (fault != faults_.end()) return std::unexpected(Error{fault->second});
    // The visible record and the answer are stored apart: the record stays in dialogs_ after the
    // dialog has ended, while the answer is moved out exactly once by take_dialog.
    dialogs_.push_back(DialogState{.id = id,
                                   .title = dialog.title,
                                   .text = dialog.text,
                                   .buttons = dialog.buttons,
                                   .kind = dialog.kind,
                                   .open = true});
    answers_.emplace(id, std::move(answer));
    return {};
  }

  // Menus and the tray: records that Simulator::tray reads back.
  std::expected<void, Error> create_menu_item(const detail::MenuItemRecord& item) override {
    std::lock_guard lock(mutex_);
    if (auto ok = log_and_check("create_menu_item", item.id); !ok) return ok;
    // Menus refer to items by key, while id is the name used in logs. Registering a key again
    // replaces the item.
    menu_items_.insert_or_assign(item.key, TrayItemState{item.id, item.text, item.enabled});
    return {};
  }

  std::expected<void, Error> create_menu(std::uint64_t menu,
                                         const std::vector<std::uint64_t>& items) override {
    std::lock_guard lock(mutex_);
    std::string ids;
    // The ids are joined before anything is checked, with "?" for an unknown key, so that the log
    // shows the failed request too. Items open and quit give "create_menu open,quit", and
    // "open,quit" is also the label a fault has to match.
    for (const auto key : items) {
      if (!ids.empty()) ids += ',';
      auto it = menu_items_.find(key);
      ids += it != menu_items_.end() ? it->second.id : "?";
    }
    if (auto ok = log_and_check("create_menu", ids); !ok) return ok;
    // Unknown keys are refused before the menu is stored; tray_state relies on this when it looks
    // items up with at().
    for (const auto key : items) {
      if (!menu_items_.contains(key)) return std::unexpected(Error{"unknown menu item"});
    }
    menus_.insert_or_assign(menu, items);
    return {};
  }

  std::expected<void, Error> create_tray(const detail::TrayRecord& tray) override {
    std::lock_guard lock(mutex_);
    if (auto ok = log_and_check("create_tray", tray.id); !ok) return ok;
    // Unlike menu items, a tray icon is not replaced by another with the same id; the first one
    // stays as it was.
    if (trays_.contains(tray.id)) {
      return std::unexpected(Error{"a tray icon with id `" + tray.id + "` already exists"});
    }
    // Keeps every stored tray pointing at an existing menu, which tray_state needs. Having no menu
    // is fine.
    if (tray.menu && !menus_.contains(*tray.menu)) return std::unexpected(Error{"unknown menu"});
    std::optional<PhysicalSize> icon;
    // Only the icon's dimensions are kept, so a test can tell that an icon was set and how large
    // it is.
    if (tray.icon) icon = PhysicalSize{tray.icon->width, tray.icon->height};
    trays_.emplace(tray.id, Tray{.tooltip = tray.tooltip,
                                 .menu_on_left_click = tray.menu_on_left_click,
                                 .icon = icon,
                                 .menu = tray.menu});
    return {};
  }

  std::expected<void, Error> set_menu_item_text(std::uint64_t key, std::string_view text) override {
    std::lock_guard lock(mutex_);
    auto it = menu_items_.find(key);
    // Logged and checked for faults before the unknown key is reported, with "?" in place of the
    // id that cannot be found.
    if (auto ok =
            log_and_check("set_menu_item_text", it != menu_items_.end() ? it->second.id : "?");
        !ok) {
      return ok;
    }
    if (it == menu_items_.end()) return std::unexpected(Error{"unknown menu item"});
    // Menus hold keys and not copies of items, so the new text shows in every tray whose menu
    // contains the item.
    it->second.text = std::string(text);
    return {};
  }

  std::expected<void, Error> register_url_schemes(
      const detail::SchemeRegistration& registration) override {
    {
      std::lock_guard lock(mutex_);
      std::string schemes;
      for (const auto& scheme : registration.schemes) {
        if (!schemes.empty()) schemes += ',';
        schemes += scheme;
      }
      // The schemes joined by commas serve as the label, so a fault for this call must name the
      // same list in the same order.
      if (auto ok = log_and_check("register_url_schemes", schemes); !ok) return ok;
    }
    if (options_.system_url_schemes) return detail::Backend::register_url_schemes(registration);
    return {};
  }

  std::vector<std::string> preferred_languages() override {
    if (options_.system_languages) return detail::Backend::preferred_languages();
    // Without the system option the list is whatever set_preferred_languages last stored, and
    // empty until then.
    std::lock_guard lock(mutex_);
    return languages_;
  }

  bool guards_single_instance() const override { return options_.system_single_instance; }

  // Nothing executes a script here: the event is stored in the window's current document, where
  // Simulator::events reads it. Events for a missing or destroyed window are dropped.
  void deliver_event(std::string_view label, const detail::PageEvent& event) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.destroyed) return;
    documents_.at(it->second.document)
        .events.push_back(ReceivedEvent{.event = event.event,
                                        .event_id = event.event_id,
                                        .handler = event.handler,
                                        .payload = event.payload});
  }

  // Control ------------------------------------------------------------------------------------

  struct Document {
    std::string label;
    support::Url url;
    std::vector<std::string> init_scripts;
    std::vector<ReceivedEvent> events;
    // Goes from true to false once, in retire_document. The entry itself stays in documents_, so a
    // replaced page's URL, scripts and events can still be read, but it can no longer make calls.
    bool current = true;
    // Weak, so that a document does not keep alive a call that everyone else has let go of.
    std::vector<std::weak_ptr<PendingCall::State>> calls;  // awaiting answers
  };

  struct Record {
    std::string title;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    // The record stays in windows_ with this set until the label is used again. Most lookups treat
    // such a record as missing; state() still reports it.
    bool destroyed = false;
    bool resizable = true;
    bool fullscreen = false;
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalSize min_size;
    // Written by maximize() and read only while maximized is true.
    PhysicalPosition restore_position;  // where unmaximize goes back to
    PhysicalSize restore_size;
    std::vector<std::string> init_scripts;
    // Key of the window's latest document in documents_. After the window is destroyed it still
    // names the last, retired one.
    std::uint64_t document = 0;
  };

  // Replaces the window's document by a new one at `url`; answers it, or nothing without a window.
  std::optional<Page> commit(std::string_view label, const support::Url& url) {
    std::vector<std::shared_ptr<PendingCall::State>> orphans;
    Page page;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end() || it->second.destroyed) return std::nullopt;
      // Retiring the old document and installing the new one happen under one lock, so no other
      // thread can see the window with two current documents or none.
      orphans = retire_document(it->second.document);
      it->second.document = new_document(std::string(label), url, it->second.init_scripts);
      page.id = it->second.document;
    }
    for (auto& state : orphans) state->gone();
    // Told only after the new document is in place and the lock is free, so the core can already
    // query the window for its new URL.
    if (auto core = this->core()) core->document_replaced(label);
    return page;
  }

  // The window label and URL of a page that may still call, or nothing.
  std::optional<std::pair<std::string, support::Url>> caller(Page page) {
    std::lock_guard lock(mutex_);
    auto it = documents_.find(page.id);
    if (it == documents_.end() || !it->second.current) return std::nullopt;
    return std::pair{it->second.label, it->second.url};
  }

  // Registers a call of a current page; false when the page is gone.
  bool track(Page page, const std::shared_ptr<PendingCall::State>& state) {
    std::lock_guard lock(mutex_);
    auto it = documents_.find(page.id);
    if (it == documents_.end() || !it->second.current) return false;
    // Clears out calls that nobody holds any more, which keeps the list from growing for as long
    // as the page lives.
    std::erase_if(it->second.calls, [](const auto& weak) { return weak.expired(); });
    it->second.calls.push_back(state);
    return true;
  }

  // Changes the URL within the same document: the page id, received events and tracked calls all
  // stay, unlike commit(), which starts a new one.
  std::expected<void, Error> push_state(Page page, const support::Url& url) {
    std::lock_guard lock(mutex_);
    auto it = documents_.find(page.id);
    if (it == documents_.end() || !it->second.current) {
      return std::unexpected(Error{"the page is gone"});
    }
    // A different path or query passes; a different scheme, host or port is refused and leaves the
    // URL unchanged.
    if (!(it->second.url.origin() == url.origin())) {
      return std::unexpected(Error{"a page cannot move its URL to another origin"});
    }
    it->second.url = url;
    return {};
  }

  bool is_current(Page page) const {
    std::lock_guard lock(mutex_);
    auto it = documents_.find(page.id);
    return it != documents_.end() && it->second.current;
  }

  template <class F>
  auto with_document(Page page, F&& fn) const
      -> std::optional<decltype(fn(std::declval<const Document&>()))> {
    // fn runs with mutex_ held, so it must not call a method that takes the lock. It should return
    // a copy, as the document may change once the lock is released. Retired documents are found as
    // well.
    std::lock_guard lock(mutex_);
    auto it = documents_.find(page.id);
    if (it == documents_.end()) return std::nullopt;
    return fn(it->second);
  }

  std::optional<Page> page_of(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.destroyed) return std::nullopt;
    return Page{it->second.document};
  }

  std::optional<WindowState> state(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // Only a label that was never created gives nothing. A destroyed window is still described,
    // with destroyed set and its last URL.
    if (it == windows_.end()) return std::nullopt;
    const Record& r = it->second;
    return WindowState{.label = std::string(label),
                       .url = documents_.at(r.document).url.href(),
                       .page = Page{r.document},
                       .title = r.title,
                       .visible = r.visible,
                       .minimized = r.minimized,
                       .maximized = r.maximized,
                       .focused = r.focused,
                       .destroyed = r.destroyed,
                       .position = r.position,
                       .size = r.size,
                       .fullscreen = r.fullscreen};
  }

  // The answer can be out of date as soon as the lock is released, so callers that act on it must
  // still handle a failing commit().
  bool window_alive(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it != windows_.end() && !it->second.destroyed;
  }

  std::vector<std::string> call_log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void clear_call_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }
  void inject_fault(std::string operation, std::string label, std::string message) {
    std::lock_guard lock(mutex_);
    // A fault stays until clear_faults() and is not used up by the call it fails. Injecting for
    // the same operation and label again replaces the message.
    faults_.insert_or_assign(std::pair{std::move(operation), std::move(label)}, std::move(message));
  }
  void clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
  }
  void set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    // Existing windows keep their position and size, so some may end up on no monitor; later
    // lookups then fall back or return nothing.
    monitors_ = std::move(monitors);
  }
  void set_fullscreen(std::string_view label, bool fullscreen) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // Changes the flag alone, with no log line and no event. Unknown and destroyed windows are
    // ignored.
    if (it != windows_.end() && !it->second.destroyed) it->second.fullscreen = fullscreen;
  }
  std::vector<std::string> opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::optional<TrayState> tray_state(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    TrayState state{.id = std::string(id),
                    .tooltip = it->second.tooltip,
                    .menu_on_left_click = it->second.menu_on_left_click,
                    .icon = it->second.icon,
                    .items = {}};
    if (it->second.menu) {
      // Items are looked up at the time of the call, so the result carries their latest text. Both
      // at() calls succeed because create_tray and create_menu refuse unknown keys and nothing is
      // erased from these maps.
      for (const auto key : menus_.at(*it->second.menu)) state.items.push_back(menu_items_.at(key));
    }
    return state;
  }
  void set_preferred_languages(std::vector<std::string> languages) {
    std::lock_guard lock(mutex_);
    languages_ = std::move(languages);
  }

  std::vector<DialogState> dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
  }

  // Closes an open dialog's record and hands over its answer.
  std::expected<detail::DialogAnswer, Error> take_dialog(std::uint64_t id, DialogEnd how) {
    std::lock_guard lock(mutex_);
    auto record = std::ranges::find(dialogs_, id, &DialogState::id);
    auto answer = answers_.find(id);
    // A dialog can be ended once: afterwards its record is closed and its answer gone, so a second
    // attempt gets this error.
    if (record == dialogs_.end() || !record->open || answer == answers_.end()) {
      return std::unexpected(Error{"no open dialog with id " + std::to_string(id)});
    }
    // Checked before anything changes, so the refused dialog stays open and can still be ended in
    // another way.
    if (how == DialogEnd::cancel && record->buttons != MessageButtons::ok_cancel) {
      return std::unexpected(Error{"the dialog has no Cancel button"});
    }
    record->open = false;
    // Moved out and erased under the lock but used by the caller after it, so the program's
    // reaction to the answer does not run with mutex_ held.
    detail::DialogAnswer taken = std::move(answer->second);
    answers_.erase(answer);
    return taken;
  }

  ManualClock* manual_clock() const { return manual_clock_.get(); }
  const Options& options() const { return options_; }

 private:
  // These strings are more than display text: they are the operation names in the call log and the
  // ones inject_fault matches, so renaming one breaks tests that use it.
  static std::string action_name(WindowAction action) {
    switch (action) {
      case WindowAction::show:
        return "show";
      case WindowAction::hide:
        return "hide";
      case WindowAction::set_focus:
        return "set_focus";
      case WindowAction::unminimize:
        return "unminimize";
      case WindowAction::minimize:
        return "minimize";
      case WindowAction::maximize:
        return "maximize";
      case WindowAction::unmaximize:
        return "unmaximize";
      case WindowAction::start_dragging:
        return "start_dragging";
      case WindowAction::close:
        return "close";
      case WindowAction::destroy:
        return "destroy";
    }
    return "unknown";
  }

  static std::string kind_name(MessageKind kind) {
    switch (kind) {
      case MessageKind::info:
        return "info";
      case MessageKind::warning:
        return "warning";
      case MessageKind::error:
        return "error";
    }
    return "unknown";
  }
  static std::string buttons_name(MessageButtons buttons) {
    return buttons == MessageButtons::ok_cancel ? "ok_cancel" : "ok";
  }

  // Rounds to the nearest pixel, so 333.3 at scale 1.5 (499.95) gives 500. The cap at 1000000000
  // keeps the cast in range, as converting a double too large for the target type is undefined.
  static std::uint32_t pixels(double logical, double scale) {
    const double value = std::round(logical * scale);
    // Written as a negation so that NaN, for which every comparison is false, ends up here
    // together with zero and negative values.
    if (!(value > 0)) return 0;
    return value >= 1e9 ? 1000000000U : static_cast<std::uint32_t>(value);
  }
  static std::int32_t coordinate(double value) {
    // Limited before the cast to keep it within the 32-bit range. Negative results are valid, as a
    // monitor can lie left of or above the origin.
    const double rounded = std::clamp(std::round(value), -1e9, 1e9);
    return static_cast<std::int32_t>(rounded);
  }
  static PhysicalSize clamp_size(const Record& record, PhysicalSize size) {
    return {std::max(size.width, record.min_size.width),
            std::max(size.height, record.min_size.height)};
  }
  static PhysicalPosition centred(const Monitor& monitor, PhysicalSize size) {
    // Signed 64-bit arithmetic, because the unsigned difference would wrap for a window larger
    // than the work area. A width of 800 in 1920 gives 560, and 2000 in 1920 gives -40, which
    // overhangs both sides equally.
    const auto offset = [](std::uint32_t outer, std::uint32_t inner) {
      return (static_cast<std::int64_t>(outer) - static_cast<std::int64_t>(inner)) / 2;
    };
    return {static_cast<std::int32_t>(monitor.work_area_position.x +
                                      offset(monitor.work_area_size.width, size.width)),
            static_cast<std::int32_t>(monitor.work_area_position.y +
                                      offset(monitor.work_area_size.height, size.height))};
  }
  static void maximize(Record& record, const Monitor& monitor) {
    // The current place has to be saved before it is overwritten. Callers make sure the window is
    // not already maximized, or the saved place would be lost.
    record.restore_position = record.position;
    record.restore_size = record.size;
    record.position = monitor.work_area_position;
    record.size = monitor.work_area_size;
    record.maximized = true;
  }
  static void unfocus(std::string_view label, Record& record,
                      std::vector<std::pair<std::string, WindowEvent::Kind>>& events) {
    // Does nothing for a window without the focus, so callers can use it on any record without
    // producing a false event.
    if (!record.focused) return;
    record.focused = false;
    events.emplace_back(std::string(label), WindowEvent::Kind::unfocused);
  }

  // mutex_ held by the callers of everything below.

  Monitor primary() const { return monitors_.empty() ? default_monitor() : monitors_.front(); }

  // The monitor that holds the window's centre.
  std::optional<Monitor> monitor_of(const Record& record) const {
    // Widened to 64 bits so that a position close to the 32-bit limit plus half the size cannot
    // overflow.
    const std::int64_t cx = std::int64_t{record.position.x} + record.size.width / 2;
    const std::int64_t cy = std::int64_t{record.position.y} + record.size.height / 2;
    for (const auto& m : monitors_) {
      // The right and bottom edges are excluded, so with monitors side by side at x 0 to 1919 and
      // from 1920, a centre at 1920 belongs to the second only. Where monitors overlap, the first
      // in the list wins.
      if (cx >= m.position.x && cx < std::int64_t{m.position.x} + m.size.width &&
          cy >= m.position.y && cy < std::int64_t{m.position.y} + m.size.height) {
        return m;
      }
    }
    return std::nullopt;
  }

  std::expected<void, Error> log_and_check(std::string_view operation, std::string_view label,
                                           std::string_view argument = {}) {
    // Lines have the form "set_size main 800x600". The argument appears in the log only; faults
    // are matched by operation and label.
    std::string line = std::string(operation) + " " + std::string(label);
    if (!argument.empty()) line += " " + std::string(argument);
    log_.push_back(std::move(line));
    // Looked up after logging, so a call that is made to fail still leaves its trace.
    auto fault = faults_.find(std::pair{std::string(operation), std::string(label)});
    if (fault != faults_.end()) return std::unexpected(Error{fault->second});
    return {};
  }

  // Common start of the window operations. An injected fault takes precedence over a missing
  // window. The returned pointer leads into windows_ and must not be used after mutex_ is
  // released.
  std::expected<Record*, Error> begin(std::string_view operation, std::string_view label,
                                      std::string_view argument = {}) {
    if (auto ok = log_and_check(operation, label, argument); !ok) {
      return std::unexpected(ok.error());
    }
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.destroyed) {
      return std::unexpected(Error{"window not found"});
    }
    return &it->second;
  }

  // Common path of the getters, which means that reading a property is logged and can be made to
  // fail like any other call. fn runs with mutex_ held.
  template <class F>
  auto read(std::string_view operation, std::string_view label, F&& fn)
      -> std::expected<decltype(fn(std::declval<const Record&>())), Error> {
    std::lock_guard lock(mutex_);
    auto found = begin(operation, label);
    if (!found) return std::unexpected(found.error());
    return fn(**found);
  }

  std::uint64_t new_document(std::string label, const support::Url& url,
                             std::vector<std::string> init_scripts) {
    // Ids only count up and are not reused, so a Page kept from before a navigation can never
    // refer to a newer document.
    const std::uint64_t id = next_document_++;
    documents_.emplace(id, Document{.label = std::move(label),
                                    .url = url,
                                    .init_scripts = std::move(init_scripts),
                                    .events = {},
                                    .current = true,
                                    .calls = {}});
    return id;
  }

  // The document can no longer call or be answered; answers the calls it was waiting for.
  std::vector<std::shared_ptr<PendingCall::State>> retire_document(std::uint64_t id) {
    // Only collects the calls. The caller signals them with gone() once it has released mutex_.
    std::vector<std::shared_ptr<PendingCall::State>> orphans;
    auto it = documents_.find(id);
    if (it == documents_.end()) return orphans;
    it->second.current = false;
    for (auto& weak : it->second.calls) {
      // A call that has already been dropped fails to lock and is skipped, as nobody is left to
      // tell.
      if (auto state = weak.lock()) orphans.push_back(std::move(state));
    }
    it->second.calls.clear();
    return orphans;
  }

  // Constant after construction, so it is read without mutex_. The same holds for manual_clock_,
  // which only the constructor sets.
  const Options options_;
  std::unique_ptr<ManualClock> manual_clock_;

  mutable std::mutex mutex_;
  // The transparent comparator lets a string_view be looked up without building a string first.
  std::map<std::string, Record, std::less<>> windows_;                 // guarded by mutex_
  std::map<std::uint64_t, Document> documents_;                        // guarded by mutex_
  std::uint64_t next_document_ = 1;                                    // guarded by mutex_
  std::vector<Monitor> monitors_;                                      // guarded by mutex_
  std::vector<std::string> log_;                                       // guarded by mutex_
  // Maps operation and window label to the error message that the matching calls return.
  std::map<std::pair<std::string, std::string>, std::string> faults_;  // guarded by mutex_
  std::vector<std::string> opened_;                                    // guarded by mutex_
  struct Tray {
    std::string tooltip;
    bool menu_on_left_click = false;
    std::optional<PhysicalSize> icon;
    std::optional<std::uint64_t> menu;
  };
  std::map<std::uint64_t, TrayItemState> menu_items_;          // guarded by mutex_
  std::map<std::uint64_t, std::vector<std::uint64_t>> menus_;  // guarded by mutex_
  std::map<std::string, Tray, std::less<>> trays_;             // guarded by mutex_
  std::vector<std::string> languages_;                         // guarded by mutex_
  std::vector<DialogState> dialogs_;                           // guarded by mutex_
  std::map<std::uint64_t, detail::DialogAnswer> answers_;      // open dialogs; guarded by mutex_
  std::uint64_t next_dialog_ = 1;                              // guarded by mutex_
};

// --- Simulator -------------------------------------------------------------------------------

namespace {

Error detached() {
  return Error{"the simulator serves no application"};
}

}  // namespace

// Impl is shared because the application holds it as its backend while the simulator controls it,
// and either may go first.
Simulator::Simulator(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

std::shared_ptr<detail::Backend> Simulator::backend() const {
  return impl_;
}
Clock& Simulator::clock() const {
  return impl_->clock();
}

// Runs queued work and returns how many tasks ran. Only the main thread may pump, so on another
// thread, or with no application, it returns 0 without doing anything.
std::size_t Simulator::settle() const {
  auto core = impl_->core();
  if (!core || !core->on_main_thread()) return 0;
  // Bounded, so a task that keeps queueing itself cannot hold the caller forever.
  constexpr int kMaxRounds = 10000;
  std::size_t total = 0;
  for (int round = 0; round < kMaxRounds; ++round) {
    // Work that runs may queue more, so pumping goes on until a round runs nothing.
    const std::size_t ran = core->pump();
    if (ran == 0) break;
    total += ran;
  }
  return total;
}

bool Simulator::pump_until(const std::function<bool()>& done) const {
  auto core = impl_->core();
  // Measured on the real steady clock and not the simulator's, which may stand still; otherwise a
  // condition that never comes true would hang under virtual time.
  const auto deadline = std::chrono::steady_clock::now() + impl_->options().wait_limit;
  for (;;) {
    settle();
    // Checked before the time limit, so the condition is tested at least once even when the limit
    // is zero.
    if (done()) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // Short slices, because done() may depend on something that queues no work and so wakes
    // nobody; such a change is noticed within about 5 ms.
    const auto slice = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(5));
    if (core && core->on_main_thread()) {
      core->wait_for_work(slice);
    } else {
      std::this_thread::sleep_for(slice);
    }
  }
}

std::expected<void, Error> Simulator::advance(std::chrono::nanoseconds duration) const {
  ManualClock* clock = impl_->manual_clock();
  if (clock == nullptr) return std::unexpected(Error{"this simulator runs on the system clock"});
  clock->advance(duration);
  // The clock is moved first and the core woken afterwards, so that whatever it looks at then
  // already sees the new time. On the main thread settle() also runs the resulting work before
  // returning.
  if (auto core = impl_->core()) core->wake();
  settle();
  return {};
}

std::size_t Simulator::sleeping_tasks() const {
  ManualClock* clock = impl_->manual_clock();
  return clock == nullptr ? 0 : clock->sleepers();
}

std::optional<Page> Simulator::page(std::string_view label) const {
  return impl_->page_of(label);
}

// Navigates as a page would, asking the navigation handler first. The lambda can capture by
// reference because call_on_main hands back its result, so the locals outlive it.
std::expected<Page, Error> Simulator::load_page(std::string_view label,
                                                std::string_view url) const {
  auto core = impl_->core();
  if (!core) return std::unexpected(detached());
  auto parsed = support::Url::parse(url);
  if (!parsed) return std::unexpected(Error{"invalid URL `" + std::string(url) + "`"});
  return core->call_on_main([&]() -> std::expected<Page, Error> {
    // Checked first so that the handler is not asked about a window that does not exist.
    if (!impl_->window_alive(label)) return std::unexpected(Error{"window not found"});
    if (!core->allow_navigation(label, *parsed)) {
      return std::unexpected(Error{"navigation to " + parsed->href() + " was cancelled"});
    }
    auto page = impl_->commit(label, *parsed);
    // The handler is program code and may have destroyed the window after the check above, so the
    // commit can still fail.
    if (!page) return std::unexpected(Error{"window not found"});
    return *page;
  });
}

// Replaces the document with a new one at the same URL, including one set by push_state. The old
// Page stops being current and its waiting calls end. The navigation handler is not asked.
std::expected<Page, Error> Simulator::reload(std::string_view label) const {
  auto core = impl_->core();
  if (!core) return std::unexpected(detached());
  return core->call_on_main([&]() -> std::expected<Page, Error> {
    auto current = impl_->page_of(label);
    if (!current) return std::unexpected(Error{"window not found"});
    auto url = impl_->with_document(*current, [](const Impl::Document& d) { return d.url; });
    auto page = url ? impl_->commit(label, *url) : std::nullopt;
    if (!page) return std::unexpected(Error{"window not found"});
    return *page;
  });
}

// Like load_page but without asking the navigation handler, so a test can put a window on a URL
// the application would refuse.
std::expected<Page, Error> Simulator::place_page(std::string_view label,
                                                 std::string_view url) const {
  auto core = impl_->core();
  if (!core) return std::unexpected(detached());
  auto parsed = support::Url::parse(url);
  if (!parsed) return std::unexpected(Error{"invalid URL `" + std::string(url) + "`"});
  return core->call_on_main([&]() -> std::expected<Page, Error> {
    auto page = impl_->commit(label, *parsed);
    if (!page) return std::unexpected(Error{"window not found"});
    return *page;
  });
}

// Needs neither the main thread nor an application, since it only changes the document's record
// under the backend's lock.
std::expected<void, Error> Simulator::push_state(Page page, std::string_view url) const {
  auto parsed = support::Url::parse(url);
  if (!parsed) return std::unexpected(Error{"invalid URL `" + std::string(url) + "`"});
  return impl_->push_state(page, *parsed);
}

std::optional<std::string> Simulator::page_url(Page page) const {
  return impl_->with_document(page, [](const Impl::Document& d) { return d.url.href(); });
}

bool Simulator::is_current(Page page) const {
  return impl_->is_current(page);
}

// An unknown page gives an empty list, the same as a page without scripts. A replaced page still
// returns its own.
std::vector<std::string> Simulator::init_scripts(Page page) const {
  return impl_->with_document(page, [](const Impl::Document& d) { return d.init_scripts; })
      .value_or(std::vector<std::string>{});
}

std::vector<ReceivedEvent> Simulator::events(Page page) const {
  return impl_->with_document(page, [](const Impl::Document& d) { return d.events; })
      .value_or(std::vector<ReceivedEvent>{});
}

// Returns at once with a handle that wait() or the caller can watch. Failures to start are not
// reported as errors but show as page_gone() on the handle.
PendingCall Simulator::start_invoke(Page page, std::string command, InvokeBody body) const {
  PendingCall call;
  call.state_ = std::make_shared<PendingCall::State>();
  auto core = impl_->core();
  if (!core || !impl_->track(page, call.state_)) {
    call.state_->gone();
    return call;
  }
  // The call travels like a message from the page: it waits in the queue (until setup, too).
  std::weak_ptr<Impl> weak_impl = impl_;
  // The task holds the backend weakly, so a queued call does not keep it alive, and the state
  // strongly, so the answer has a place to go even if the caller dropped the handle.
  core->post([weak_impl, page, state = call.state_, command = std::move(command),
              body = std::move(body)]() mutable {
    auto impl = weak_impl.lock();
    auto owner = impl ? impl->core() : nullptr;
    if (!owner) return;
    // Looked up again when the task runs, because the page may have been replaced while the call
    // was queued. This also means the command sees the URL of this moment, not the one from when
    // the call was started.
    auto caller = impl->caller(page);
    if (!caller) {
      state->gone();
      return;
    }
    owner->invoke(caller->first, caller->second, std::move(command), std::move(body),
                  [weak_impl, page, state](InvokeAnswer answer) {
                    auto backend = weak_impl.lock();
                    // An answer for a document that has been replaced has nowhere to go.
                    if (!backend || !backend->is_current(page)) return;
                    state->add(std::move(answer));
                  });
  });
  return call;
}

// Tells three failures apart: an application not set up, a page that went away and a call still
// unanswered at the time limit. The limit is in real time.
std::expected<InvokeAnswer, Error> Simulator::wait(const PendingCall& call) const {
  auto core = impl_->core();
  if (!core) return std::unexpected(detached());
  // The call stays queued until setup, and this very thread would have to do that setup, so
  // waiting could only run out the limit.
  if (core->on_main_thread() && !core->is_set_up()) {
    return std::unexpected(Error{"the application is not set up; the call waits in the queue"});
  }
  auto& state = *call.state_;
  auto settled = [&] {
    std::lock_guard lock(state.mutex);
    return !state.answers.empty() || state.page_gone;
  };
  // The main thread has to pump, because the call it waits for is run by that same thread. Any
  // other thread can sleep until the state changes.
  if (core->on_main_thread()) {
    pump_until(settled);
  } else {
    // Confined to this block: answer() and page_gone() below lock the same mutex and would
    // deadlock if it were still held.
    std::unique_lock lock(state.mutex);
    state.changed.wait_for(lock, impl_->options().wait_limit,
                           [&] { return !state.answers.empty() || state.page_gone; });
  }
  // An answer counts even if the page disappeared right after giving it, so this comes before the
  // page_gone check.
  if (auto answer = call.answer()) return *answer;
  if (call.page_gone()) {
    return std::unexpected(Error{"the page went away before the call was answered"});
  }
  return std::unexpected(Error{"the call was not answered"});
}

std::expected<InvokeAnswer, Error> Simulator::invoke(Page page, std::string command,
                                                     InvokeBody body) const {
  return wait(start_invoke(page, std::move(command), std::move(body)));
}

void Simulator::set_document_title(Page page, std::string title) const {
  auto core = impl_->core();
  if (!core) return;
  (void)core->call_on_main([&]() -> std::expected<void, Error> {
    // A title from a page that has been replaced is ignored, as its window now shows another
    // document.
    if (auto caller = impl_->caller(page)) core->document_title_changed(caller->first, title);
    return {};
  });
}

// Every way of failing ends in deny: no application, an invalid URL, a page that is gone or an
// error on the main thread. Only the core's own decision can return anything else.
NewWindowResponse Simulator::request_new_window(Page page, std::string_view url) const {
  auto core = impl_->core();
  auto parsed = support::Url::parse(url);
  if (!core || !parsed) return NewWindowResponse::deny;
  auto response = core->call_on_main([&]() -> std::expected<NewWindowResponse, Error> {
    auto caller = impl_->caller(page);
    if (!caller) return NewWindowResponse::deny;
    return core->new_window_requested(caller->first, *parsed);
  });
  return response.value_or(NewWindowResponse::deny);
}

std::optional<WindowState> Simulator::window(std::string_view label) const {
  return impl_->state(label);
}

// The settle() at the end lets a test on the main thread see the effects as soon as this returns.
// From other threads it does nothing, and the work waits for the main thread.
void Simulator::request_close(std::string_view label) const {
  if (auto core = impl_->core()) core->request_close(std::string(label));
  settle();
}

void Simulator::click_menu(std::string id) const {
  if (auto core = impl_->core()) core->menu_event(MenuEvent{.id = std::move(id)});
  settle();
}

void Simulator::tray_event(TrayIconEvent event) const {
  if (auto core = impl_->core()) core->tray_icon_event(event);
  settle();
}

void Simulator::second_instance(std::vector<std::string> args, std::string cwd) const {
  // Hands the application another launch's arguments and directory directly, with no second
  // process involved.
  if (auto core = impl_->core()) core->second_instance(std::move(args), std::move(cwd));
  settle();
}

void Simulator::set_monitors(std::vector<Monitor> monitors) const {
  impl_->set_monitors(std::move(monitors));
}

void Simulator::set_fullscreen(std::string_view label, bool fullscreen) const {
  impl_->set_fullscreen(label, fullscreen);
}

std::vector<std::string> Simulator::opened_urls() const {
  return impl_->opened_urls();
}

std::vector<DialogState> Simulator::dialogs() const {
  return impl_->dialogs();
}

// The dialog is closed here and now, while the program learns of it from the queue. A second call
// for the same id therefore fails even before the answer has been delivered.
std::expected<void, Error> Simulator::end_dialog(std::uint64_t id, DialogEnd how) const {
  auto core = impl_->core();
  if (!core) return std::unexpected(detached());
  auto taken = impl_->take_dialog(id, how);
  if (!taken) return std::unexpected(taken.error());
  // The answer reaches the program like the desktop's own: through the main thread's queue. A
  // dialog ended without an answer drops it there.
  auto answer = std::make_shared<detail::DialogAnswer>(std::move(*taken));
  core->post([answer, how] {
    if (how == DialogEnd::no_answer) {
      // Moving the answer into a local destroys it inside this task on the main thread, instead of
      // wherever the last shared pointer happens to be released.
      const detail::DialogAnswer dropped = std::move(*answer);
    } else {
      // OK is passed on as true and Cancel as false.
      answer->answer(how == DialogEnd::ok);
    }
  });
  settle();
  return {};
}

std::optional<TrayState> Simulator::tray(std::string_view id) const {
  return impl_->tray_state(id);
}

void Simulator::set_preferred_languages(std::vector<std::string> languages) const {
  impl_->set_preferred_languages(std::move(languages));
}

std::vector<std::string> Simulator::call_log() const {
  return impl_->call_log();
}
void Simulator::clear_call_log() const {
  impl_->clear_call_log();
}
// For example, operation "set_title", label "main" and message "denied" make each set_title on
// that window fail with "denied" until clear_faults(). The labels are those shown in the call log.
void Simulator::inject_fault(std::string operation, std::string label, std::string message) const {
  impl_->inject_fault(std::move(operation), std::move(label), std::move(message));
}
void Simulator::clear_faults() const {
  impl_->clear_faults();
}

}  // namespace framework::headless

namespace framework::detail {

// An application built without a backend runs on the desktop when there is a display (and the
// GTK backend is built), otherwise headless in real time.
std::shared_ptr<Backend> make_default_backend() {
#if defined(BRAMBLETON_WITH_GTK)
  // A null result means no desktop can be used, and the headless backend below takes over.
  if (auto desktop = gtk::make_desktop_backend()) return desktop;
#endif
  // The temporary Simulator is gone when this statement ends; the returned pointer keeps its Impl
  // alive. The options send URL opening, scheme registration and languages to the base backend, so
  // the program deals with the real system although its windows are only records.
  return headless::Simulator(headless::Options{.virtual_time = false,
                                               .system_opener = true,
                                               .system_single_instance = true,
                                               .system_url_schemes = true,
                                               .system_languages = true})
      .backend();
}

}  // namespace framework::detail
