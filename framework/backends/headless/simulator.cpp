// The Simulator's backend: the desktop session as Options choose (recorded, or the system's), the
// call log with its injected faults, message dialogs, and the records read back and changed as the
// desktop would.
#include "framework/backends/headless/simulator.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace framework::headless {
namespace {

// A call's argument as its log line shows it: "https://example.com/", "10,20", "800x600", "none".
std::string argument_text(const HeadlessBackend::CallArgument& argument) {
  // One overload for each kind of argument. No argument at all (monostate) gives empty text, which
  // note_call leaves out of the line, while an optional size without a value gives "none", so a
  // call that passes no size still shows that in the log.
  struct Text {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::string_view text) const { return std::string(text); }
    std::string operator()(PhysicalPosition p) const {
      return std::to_string(p.x) + "," + std::to_string(p.y);
    }
    std::string operator()(PhysicalSize size) const {
      return std::to_string(size.width) + "x" + std::to_string(size.height);
    }
    std::string operator()(std::optional<PhysicalSize> size) const {
      return size ? (*this)(*size) : "none";
    }
  };
  return std::visit(Text{}, argument);
}

std::string_view kind_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::info:
      return "info";
    case MessageKind::warning:
      return "warning";
    case MessageKind::error:
      return "error";
  }
  // Reached only by a value outside the cases above; there is no default label, so compilers that
  // check switches can point out an enumerator added later.
  return "unknown";
}

std::string_view buttons_name(MessageButtons buttons) {
  return buttons == MessageButtons::ok_cancel ? "ok_cancel" : "ok";
}

}  // namespace

// The base class is initialised before options_, so options.monitors is read while `options` is
// still whole; the move comes after it. The body must therefore read options_, not the moved-from
// parameter.
Simulator::Impl::Impl(Options options)
    : HeadlessBackend(options.monitors), options_(std::move(options)) {
  if (options_.virtual_time) manual_clock_ = std::make_unique<ManualClock>();
}

// Leaves a line such as "exit 0" in the call log and ends nothing. It writes to log_ directly, not
// through note_call, so an injected fault has no effect on it.
void Simulator::Impl::exit(int code) {
  std::lock_guard lock(controls_mutex_);
  log_.push_back("exit " + std::to_string(code));
}

// --- The desktop session -------------------------------------------------------------------------

std::expected<void, Error> Simulator::Impl::open_url(const support::Url& url) {
  {
    // The lock covers the record and the fault lookup and is released before the desktop's handler
    // is called. The URL goes into opened_, not into the call log, and an injected fault returns
    // before the real handler can start.
    std::lock_guard lock(controls_mutex_);
    opened_.push_back(url.href());
    auto fault = faults_.find(std::pair{std::string("open_url"), std::string()});
    if (fault != faults_.end()) return std::unexpected(Error{fault->second});
  }
  if (options_.system_opener) return detail::Backend::open_url(url);
  return {};
}

std::vector<std::string> Simulator::Impl::opened_urls() const {
  std::lock_guard lock(controls_mutex_);
  return opened_;
}

std::expected<void, Error> Simulator::Impl::register_url_schemes(
    const detail::SchemeRegistration& registration) {
  std::string schemes;
  for (const auto& scheme : registration.schemes) {
    if (!schemes.empty()) schemes += ',';
    schemes += scheme;
  }
  // The joined list serves as the label, so a fault has to name all of it: for the schemes "a" and
  // "b" the label is "a,b", and a fault on "a" alone does not match. A fault also keeps the system
  // registration below from running.
  if (auto ok = note_call("register_url_schemes", schemes, {}); !ok) return ok;
  if (options_.system_url_schemes) return detail::Backend::register_url_schemes(registration);
  return {};
}

std::vector<std::string> Simulator::Impl::preferred_languages() {
  if (options_.system_languages) return detail::Backend::preferred_languages();
  std::lock_guard lock(controls_mutex_);
  return languages_;
}

void Simulator::Impl::set_preferred_languages(std::vector<std::string> languages) {
  std::lock_guard lock(controls_mutex_);
  languages_ = std::move(languages);
}

// --- The call log and faults ---------------------------------------------------------------------

std::expected<void, Error> Simulator::Impl::note_call(std::string_view operation,
                                                      std::string_view label,
                                                      const CallArgument& argument) {
  std::string line(operation);
  const std::string argument_part = argument_text(argument);
  // An empty part is skipped together with its space. With label "main" and no argument the line
  // is "show main"; with an empty label and the argument "1 info ok" it is "message_dialog 1 info
  // ok".
  for (const std::string_view part : {label, std::string_view(argument_part)}) {
    if (part.empty()) continue;
    line += ' ';
    line += part;
  }
  // show_message_dialog gets here with mutex_ already held, so the order is mutex_ first, then
  // controls_mutex_. Code that holds controls_mutex_ must not go on to take mutex_, or two threads
  // could block each other.
  std::lock_guard lock(controls_mutex_);
  log_.push_back(std::move(line));
  // Looked up after the line is logged, and matched on the exact operation and label. The entry is
  // not used up: it fails each matching call until clear_faults.
  auto fault = faults_.find(std::pair{std::string(operation), std::string(label)});
  if (fault != faults_.end()) return std::unexpected(Error{fault->second});
  return {};
}

std::vector<std::string> Simulator::Impl::call_log() const {
  std::lock_guard lock(controls_mutex_);
  return log_;
}
void Simulator::Impl::clear_call_log() {
  std::lock_guard lock(controls_mutex_);
  log_.clear();
}
void Simulator::Impl::inject_fault(std::string operation, std::string label, std::string message) {
  std::lock_guard lock(controls_mutex_);
  // A second fault for the same operation and label replaces the first one's message.
  faults_.insert_or_assign(std::pair{std::move(operation), std::move(label)}, std::move(message));
}
void Simulator::Impl::clear_faults() {
  std::lock_guard lock(controls_mutex_);
  faults_.clear();
}

// --- Windows and monitors ------------------------------------------------------------------------

std::optional<WindowState> Simulator::Impl::state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  const Record& r = it->second;
  // A destroyed window still gets an answer, with `destroyed` set, because its record and last
  // document are kept; nullopt means the label was never recorded. The result is a copy taken
  // under one lock, so its fields agree with each other.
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
                     .outer_size = outer_size_of(label, r),
                     .frame = frame_of(label, r),
                     .fullscreen = r.fullscreen};
}

bool Simulator::Impl::window_alive(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // Unlike state(), this treats a destroyed window the same as an unknown one.
  return it != windows_.end() && !it->second.destroyed;
}

void Simulator::Impl::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void Simulator::Impl::set_frame(std::string label, WindowFrame frame) {
  std::lock_guard lock(mutex_);
  // Stored by label, apart from the window's record, so it can be set before the window exists and
  // outlasts it.
  frames_.insert_or_assign(std::move(label), frame);
}

void Simulator::Impl::set_fullscreen(std::string_view label, bool fullscreen) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // An unknown or destroyed window is passed over silently.
  if (it != windows_.end() && !it->second.destroyed) it->second.fullscreen = fullscreen;
}

// --- The tray and message dialogs ----------------------------------------------------------------

std::optional<TrayState> Simulator::Impl::tray_state(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  TrayState state{.id = std::string(id),
                  .tooltip = it->second.tooltip,
                  .menu_on_left_click = it->second.menu_on_left_click,
                  .icon = it->second.icon,
                  .items = {}};
  // A tray without a menu reports no items. Otherwise the menu holds keys into menu_items_,
  // followed in menu order; at() throws for a key that is not there, so an item must stay as long
  // as a menu lists it.
  if (it->second.menu) {
    for (const auto key : menus_.at(*it->second.menu)) state.items.push_back(menu_items_.at(key));
  }
  return state;
}

std::expected<void, Error> Simulator::Impl::show_message_dialog(
    const detail::MessageDialogRecord& dialog, detail::DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  // The id is taken before the fault check, so a dialog that fails to show still uses one up: if
  // dialog 1 fails, the next is 2, and dialogs() never lists 1.
  const std::uint64_t id = next_dialog_++;
  const std::string argument = std::to_string(id) + " " + std::string(kind_name(dialog.kind)) +
                               " " + std::string(buttons_name(dialog.buttons));
  // On failure nothing has been stored yet, so `answer` is destroyed uncalled when this returns.
  if (auto ok = note_call("message_dialog", {}, std::string_view(argument)); !ok) return ok;
  dialogs_.push_back(DialogState{.id = id,
                                 .title = dialog.title,
                                 .text = dialog.text,
                                 .buttons = dialog.buttons,
                                 .kind = dialog.kind,
                                 .open = true});
  // answers_ holds handlers of open dialogs only, while dialogs_ keeps the record after the dialog
  // has ended.
  answers_.emplace(id, std::move(answer));
  return {};
}

std::vector<DialogState> Simulator::Impl::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

// Closes the dialog and hands its handler to the caller instead of calling it here, where mutex_
// is held and a handler that came back to this backend would block.
std::expected<detail::DialogAnswer, Error> Simulator::Impl::take_dialog(std::uint64_t id,
                                                                        DialogEnd how) {
  std::lock_guard lock(mutex_);
  auto record = std::ranges::find(dialogs_, id, &DialogState::id);
  auto answer = answers_.find(id);
  if (record == dialogs_.end() || !record->open || answer == answers_.end()) {
    return std::unexpected(Error{"no open dialog with id " + std::to_string(id)});
  }
  // Checked before anything changes, so a refused Cancel leaves the dialog open and it can still
  // be ended another way.
  if (how == DialogEnd::cancel && record->buttons != MessageButtons::ok_cancel) {
    return std::unexpected(Error{"the dialog has no Cancel button"});
  }
  // Marking the record closed and removing the handler happen under the same lock, so of two calls
  // for one id just one gets the handler and the other gets the error above.
  record->open = false;
  detail::DialogAnswer taken = std::move(answer->second);
  answers_.erase(answer);
  return taken;
}

}  // namespace framework::headless
