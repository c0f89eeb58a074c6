// The headless backend's windows: records that every framework call reads or changes (each call
// noted first), on its monitors, with the desktop's arithmetic of centring, maximising and focus.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include "framework/backends/headless/backend.hpp"

namespace framework::headless {

using detail::WindowAction;
using detail::WindowFlag;

namespace {

// Answers window calls by reading and changing Record entries kept by label in windows_, under
// mutex_. Changes to an existing window start with begin, which notes the call and finds the live
// record. A record holds its outer top-left corner but its content size; frame_of supplies the
// borders that the geometry adds or subtracts. Events and close requests reach the core after
// mutex_ is released. Destroyed records stay in the map, marked, until their label is used again.
std::string action_name(WindowAction action) {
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

// Converts a logical length to whole physical pixels: 800 at scale 1.25 gives 1000.
std::uint32_t pixels(double logical, double scale) {
  const double value = std::round(logical * scale);
  // Written as a negated comparison so that NaN also ends up as 0, along with zero and negative
  // lengths.
  if (!(value > 0)) return 0;
  // The cap comes before the cast because converting a double that doesn't fit in the integer type
  // is undefined.
  return value >= 1e9 ? 1000000000U : static_cast<std::uint32_t>(value);
}

// Limits the rounded value to a billion either way, which fits in int32_t. Negative results are
// kept, since a window may lie left of or above the origin.
std::int32_t coordinate(double value) {
  const double rounded = std::clamp(std::round(value), -1e9, 1e9);
  return static_cast<std::int32_t>(rounded);
}

// A window is never smaller than its minimum size.
PhysicalSize clamp_size(PhysicalSize min_size, PhysicalSize size) {
  // Width and height are limited separately: a 250x400 size with a 300x200 minimum becomes
  // 300x400.
  return {std::max(size.width, min_size.width), std::max(size.height, min_size.height)};
}

// Halves the space left over in the work area. An 800x600 window in a 1920x1040 area at the origin
// lands at (560, 220). The subtraction is signed, so a window 2000 wide gets x = -40 and overhangs
// both sides equally instead of wrapping round.
PhysicalPosition centred(const Monitor& monitor, PhysicalSize size) {  // outer size
  const auto offset = [](std::uint32_t outer, std::uint32_t inner) {
    return (static_cast<std::int64_t>(outer) - static_cast<std::int64_t>(inner)) / 2;
  };
  return {static_cast<std::int32_t>(monitor.work_area_position.x +
                                    offset(monitor.work_area_size.width, size.width)),
          static_cast<std::int32_t>(monitor.work_area_position.y +
                                    offset(monitor.work_area_size.height, size.height))};
}

}  // namespace

// Stands in when monitors_ is empty, so that sizes and scale can still be computed. Its work area
// is 40 pixels shorter than the monitor, which makes a maximised window without a frame 1920x1040.
Monitor default_monitor() {
  return Monitor{.name = "headless-0",
                 .position = {0, 0},
                 .size = {1920, 1080},
                 .work_area_position = {0, 0},
                 .work_area_size = {1920, 1040},
                 .scale_factor = 1.0};
}

// --- Making and destroying -----------------------------------------------------------------------

std::expected<void, Error> HeadlessBackend::create_window(
    const WebviewWindowBuilder::Blueprint& blueprint, const support::Url& url) {
  const WindowConfig& config = blueprint.config;
  std::lock_guard lock(mutex_);
  if (auto ok = note_call("create", config.label, std::string_view(url.href())); !ok) return ok;
  // A live window keeps its label and the call fails; a destroyed one only left its record behind,
  // so its label can be taken again.
  if (auto it = windows_.find(config.label); it != windows_.end()) {
    if (!it->second.destroyed) {
      return std::unexpected(Error{"a window with label `" + config.label + "` already exists"});
    }
    // The destroyed window's record, and with it its last document, give way to the new one.
    documents_.erase(it->second.document);
  }
  // The first monitor sets the scale and work area even when the configured x and y fall on
  // another one.
  const Monitor monitor = monitors_.empty() ? default_monitor() : monitors_.front();
  const double scale = monitor.scale_factor;
  Record record;
  record.title = config.title;
  record.visible = config.visible;
  record.resizable = config.resizable;
  record.decorated = config.decorations;
  record.min_size = {pixels(config.min_width.value_or(0), scale),
                     pixels(config.min_height.value_or(0), scale)};
  // The size is raised to at least one pixel each way, then to the minimum. It has to be known
  // before the position, because centring uses it.
  record.size = clamp_size(record.min_size, {std::max(pixels(config.width, scale), 1U),
                                             std::max(pixels(config.height, scale), 1U)});
  // Both coordinates are needed; with only one given it is ignored, and the window is centred or
  // put at the work area's corner.
  if (config.x && config.y) {
    record.position = {coordinate(*config.x * scale), coordinate(*config.y * scale)};
  } else if (config.center) {
    record.position = centred(monitor, outer_size_of(config.label, record));
  } else {
    record.position = monitor.work_area_position;
  }
  // Runs after size and position are settled, because maximize saves them as the state to restore.
  if (config.maximized) maximize(config.label, record, monitor);
  if (config.visible && config.focus) {
    // Focus moves directly in the records here; no focus events are queued for the windows that
    // lose it.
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
  // The script list must be complete by now, as it is handed to the new document.
  record.document = new_document(config.label, url, record.init_scripts);
  windows_.insert_or_assign(config.label, std::move(record));
  return {};
}

// Marks the record destroyed instead of erasing it, so a second call for the same label returns
// early and the core is told once per window.
void HeadlessBackend::destroy_window(std::string_view label) {
  std::uint64_t retired = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.destroyed) return;
    it->second.destroyed = true;
    it->second.visible = false;
    it->second.focused = false;
    retired = it->second.document;
    retire_document(retired);
  }
  // Runs with mutex_ released: the Simulator's override deals with pending calls, whose
  // calls_mutex_ must be taken before mutex_ when both are held.
  document_retired(retired);
  if (auto core = this->core()) core->window_destroyed(label);
}

// --- Actions and state ---------------------------------------------------------------------------

std::expected<void, Error> HeadlessBackend::act(std::string_view label, WindowAction action) {
  const std::string name = action_name(action);
  // Events are collected while the records change and delivered once the lock is gone, so the
  // core's handlers can call back into the backend.
  WindowEvents events;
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
        unfocus(label, record, events);
        break;
      // The other windows lose focus first, so their unfocused events come before this one's
      // focused event. Focusing a window that already has focus queues nothing for it.
      case WindowAction::set_focus:
        for (auto& [other_label, other] : windows_) {
          if (other_label != label) unfocus(other_label, other, events);
        }
        if (!record.focused) events.emplace_back(label, WindowEvent::Kind::focused);
        record.focused = true;
        break;
      // The visible flag is left alone, so a minimised window can still report itself visible.
      // Unminimising doesn't give the focus back.
      case WindowAction::minimize:
        record.minimized = true;
        unfocus(label, record, events);
        break;
      case WindowAction::unminimize:
        record.minimized = false;
        break;
      case WindowAction::maximize:
        // Without this check a second maximise would save the maximised geometry as the one to
        // restore. A window whose centre is on no monitor uses the primary one.
        if (!record.maximized) {
          maximize(label, record, monitor_of(label, record).value_or(primary()));
          events.emplace_back(label, WindowEvent::Kind::resized);
        }
        break;
      case WindowAction::unmaximize:
        if (record.maximized) {
          record.maximized = false;
          record.position = record.restore_position;
          record.size = record.restore_size;
          events.emplace_back(label, WindowEvent::Kind::resized);
        }
        break;
      // No record changes for these here; close and destroy are carried out below, outside the
      // lock.
      case WindowAction::start_dragging:
      case WindowAction::close:
      case WindowAction::destroy:
        break;
    }
  }
  auto core = this->core();
  // Without a core the call ends here, so the record changes above stand but close and destroy go
  // no further and no events are sent.
  if (!core) return {};
  // Only asks the core to close; the record stays as it is unless something then destroys the
  // window.
  if (action == WindowAction::close) core->request_close(std::string(label));
  // destroy_window takes mutex_ itself and then informs the core, so it has to run after the
  // locked block.
  if (action == WindowAction::destroy) destroy_window(label);
  for (auto& [event_label, kind] : events) core->notify_window_event(event_label, kind);
  return {};
}

std::expected<bool, Error> HeadlessBackend::flag(std::string_view label, WindowFlag which) {
  // Indexed by the flag's numeric value, so the names must stay in the order of WindowFlag's
  // enumerators.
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

std::expected<std::string, Error> HeadlessBackend::title(std::string_view label) {
  return read("title", label, [](const Record& r) { return r.title; });
}

std::expected<bool, Error> HeadlessBackend::is_fullscreen(std::string_view label) {
  return read("is_fullscreen", label, [](const Record& r) { return r.fullscreen; });
}

// --- Geometry ------------------------------------------------------------------------------------

std::expected<PhysicalPosition, Error> HeadlessBackend::outer_position(std::string_view label) {
  return read("outer_position", label, [](const Record& r) { return r.position; });
}
std::expected<PhysicalPosition, Error> HeadlessBackend::inner_position(std::string_view label) {
  // The content starts inside the frame: a window at (100, 50) with a left border of 8 and a top
  // of 30 answers (108, 80). Without decorations it equals the outer position.
  return read("inner_position", label, [&](const Record& r) {
    const WindowFrame frame = frame_of(label, r);
    return PhysicalPosition{static_cast<std::int32_t>(r.position.x + std::int64_t{frame.left}),
                            static_cast<std::int32_t>(r.position.y + std::int64_t{frame.top})};
  });
}
std::expected<PhysicalSize, Error> HeadlessBackend::outer_size(std::string_view label) {
  return read("outer_size", label, [&](const Record& r) { return outer_size_of(label, r); });
}
std::expected<PhysicalSize, Error> HeadlessBackend::inner_size(std::string_view label) {
  return read("inner_size", label, [](const Record& r) { return r.size; });
}

std::expected<void, Error> HeadlessBackend::set_position(std::string_view label,
                                                         PhysicalPosition p) {
  {
    std::lock_guard lock(mutex_);
    auto found = begin("set_position", label, p);
    if (!found) return std::unexpected(found.error());
    (*found)->position = p;
    (*found)->maximized = false;
  }
  // Sent even if the position didn't change. Since the move cleared maximized, a later unmaximize
  // does nothing and the saved geometry isn't restored.
  if (auto core = this->core())
    core->notify_window_event(std::string(label), WindowEvent::Kind::moved);
  return {};
}

std::expected<void, Error> HeadlessBackend::set_size(std::string_view label, PhysicalSize size) {
  {
    std::lock_guard lock(mutex_);
    auto found = begin("set_size", label, size);
    if (!found) return std::unexpected(found.error());
    (*found)->size = clamp_size((*found)->min_size, size);
    (*found)->maximized = false;
  }
  // Sent even when the size stayed the same after the minimum was applied, unlike in set_min_size.
  if (auto core = this->core()) {
    core->notify_window_event(std::string(label), WindowEvent::Kind::resized);
  }
  return {};
}

std::expected<void, Error> HeadlessBackend::set_title(std::string_view label,
                                                      std::string_view title) {
  std::lock_guard lock(mutex_);
  auto found = begin("set_title", label, title);
  if (!found) return std::unexpected(found.error());
  (*found)->title = title;
  return {};
}

std::expected<void, Error> HeadlessBackend::set_min_size(std::string_view label,
                                                         std::optional<PhysicalSize> size) {
  {
    std::lock_guard lock(mutex_);
    auto found = begin("set_min_size", label, size);
    if (!found) return std::unexpected(found.error());
    Record& record = **found;
    record.min_size = size.value_or(PhysicalSize{});
    // clamp_size can only enlarge, so lowering the minimum never shrinks the window. A 300x500
    // window given a 400x300 minimum becomes 400x500.
    const PhysicalSize grown = clamp_size(record.min_size, record.size);
    // The new minimum is already stored; returning here just skips the resized event.
    if (grown == record.size) return {};
    record.size = grown;
  }
  // Raising the limit above the current size grows the window, as a desktop would.
  if (auto core = this->core())
    core->notify_window_event(std::string(label), WindowEvent::Kind::resized);
  return {};
}

// The frame stays inside the work area: the content takes what is left of it.
void HeadlessBackend::maximize(std::string_view label, Record& record,
                               const Monitor& monitor) const {
  // With borders of 8 left, right and bottom and 30 on top, a 1920x1040 work area leaves a content
  // size of 1904x1002.
  const WindowFrame frame = frame_of(label, record);
  // Gives 0 when the borders are as large as the area or larger, where an unsigned subtraction
  // would wrap.
  const auto less = [](std::uint32_t whole, std::uint64_t part) {
    return whole > part ? static_cast<std::uint32_t>(whole - part) : 0U;
  };
  // Must be saved before the lines below overwrite them; unmaximize puts them back.
  record.restore_position = record.position;
  record.restore_size = record.size;
  record.position = monitor.work_area_position;
  record.size = {less(monitor.work_area_size.width, std::uint64_t{frame.left} + frame.right),
                 less(monitor.work_area_size.height, std::uint64_t{frame.top} + frame.bottom)};
  record.maximized = true;
}

// Queues an event only for a window that had focus, so hiding or minimising an unfocused one is
// silent. The caller holds mutex_ and delivers the queue later.
void HeadlessBackend::unfocus(std::string_view label, Record& record, WindowEvents& events) {
  if (!record.focused) return;
  record.focused = false;
  events.emplace_back(std::string(label), WindowEvent::Kind::unfocused);
}

// --- Monitors ------------------------------------------------------------------------------------

std::expected<double, Error> HeadlessBackend::scale_factor(std::string_view label) {
  // Always has an answer, falling back to the primary or default monitor, whereas current_monitor
  // answers nothing for a window whose centre is off every monitor.
  return read("scale_factor", label, [&](const Record& r) {
    return monitor_of(label, r).value_or(primary()).scale_factor;
  });
}
std::expected<std::optional<Monitor>, Error> HeadlessBackend::current_monitor(
    std::string_view label) {
  return read("current_monitor", label, [&](const Record& r) { return monitor_of(label, r); });
}
std::expected<std::optional<Monitor>, Error> HeadlessBackend::primary_monitor(
    std::string_view label) {
  // Answers nothing when the monitor list is empty; the default monitor that primary() falls back
  // to is not reported.
  return read("primary_monitor", label, [this](const Record&) {
    return monitors_.empty() ? std::optional<Monitor>() : monitors_.front();
  });
}
std::expected<std::vector<Monitor>, Error> HeadlessBackend::available_monitors(
    std::string_view label) {
  return read("available_monitors", label, [this](const Record&) { return monitors_; });
}

// Frames are kept by label, apart from the records. An undecorated window has no borders even if a
// frame is set for its label.
WindowFrame HeadlessBackend::frame_of(std::string_view label, const Record& record) const {
  if (!record.decorated) return {};
  auto it = frames_.find(label);
  return it == frames_.end() ? WindowFrame{} : it->second;
}

PhysicalSize HeadlessBackend::outer_size_of(std::string_view label, const Record& record) const {
  const WindowFrame frame = frame_of(label, record);
  // Adds in 64 bits and stops at the largest 32-bit value instead of wrapping to a small size.
  const auto plus = [](std::uint32_t whole, std::uint64_t part) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(whole + part, 0xFFFFFFFFU));
  };
  return {plus(record.size.width, std::uint64_t{frame.left} + frame.right),
          plus(record.size.height, std::uint64_t{frame.top} + frame.bottom)};
}

Monitor HeadlessBackend::primary() const {
  return monitors_.empty() ? default_monitor() : monitors_.front();
}

// The monitor holding the centre of the outer rectangle wins. With monitors 1920 wide side by
// side, a window at x = 1500 with outer width 1000 has its centre at 2000 and belongs to the
// second.
std::optional<Monitor> HeadlessBackend::monitor_of(std::string_view label,
                                                   const Record& record) const {
  const PhysicalSize outer = outer_size_of(label, record);
  const std::int64_t cx = std::int64_t{record.position.x} + outer.width / 2;
  const std::int64_t cy = std::int64_t{record.position.y} + outer.height / 2;
  for (const auto& m : monitors_) {
    // Left and top edges count as inside, right and bottom don't, so a centre on a shared border
    // matches one monitor. If monitors overlap, the first in the list is taken.
    if (cx >= m.position.x && cx < std::int64_t{m.position.x} + m.size.width &&
        cy >= m.position.y && cy < std::int64_t{m.position.y} + m.size.height) {
      return m;
    }
  }
  return std::nullopt;
}

// --- The look-up every operation starts with -----------------------------------------------------

std::expected<HeadlessBackend::Record*, Error> HeadlessBackend::begin(
    std::string_view operation, std::string_view label, const CallArgument& argument) {
  // Noted before the look-up, so calls for missing windows are noted too, and an injected fault
  // takes precedence over the not-found error.
  if (auto ok = note_call(operation, label, argument); !ok) return std::unexpected(ok.error());
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.destroyed) {
    return std::unexpected(detail::window_not_found());
  }
  // Points into windows_, so the caller must take mutex_ before calling and drop the pointer
  // before releasing it.
  return &it->second;
}

}  // namespace framework::headless
