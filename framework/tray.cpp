// Menu items, menus and the tray icon: handles over records that the backend shows, each change
// made on the main thread.
#include "framework/tray.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "framework/detail/core.hpp"

namespace framework {

// Items, menus and tray icons are created alike: their data is gathered on the calling thread, the
// backend is called through call_on_main, and a handle is returned only if that succeeded. A
// MenuItem reaches this record through a shared pointer. Its key, id and enabled flag are set once
// in create and then read without a lock, while the text can change later and needs the mutex. The
// core is held weakly, so an item does not keep the application alive.
struct MenuItem::State {
  std::uint64_t key = 0;
  std::string id;
  bool enabled = true;
  std::weak_ptr<detail::Core> core;
  mutable std::mutex mutex;
  std::string text;  // guarded by mutex
};

namespace {

// Keys tell items and menus apart for the backend; ids need not be unique.
std::uint64_t next_key() {
  // Counting starts at 1, so the default key 0 in State belongs to no item. The atomic keeps keys
  // distinct when several threads create items at once.
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

Error stopped() {
  return Error{"the application has stopped"};
}

}  // namespace

// --- MenuItem --------------------------------------------------------------------------------

MenuItem::MenuItem(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::expected<MenuItem, Error> MenuItem::create(const App& app, std::string id, std::string text,
                                                bool enabled,
                                                std::optional<std::string> accelerator) {
  detail::Core& core = detail::core_of(app);
  detail::MenuItemRecord record{.key = next_key(),
                                .id = std::move(id),
                                .text = std::move(text),
                                .enabled = enabled,
                                .accelerator = std::move(accelerator)};
  // The task uses the record by reference, and its result is needed right below, so it must have
  // finished when call_on_main returns.
  auto made = core.call_on_main(
      [&]() -> std::expected<void, Error> { return core.backend()->create_menu_item(record); });
  if (!made) return std::unexpected(made.error());
  auto state = std::make_shared<State>();
  state->key = record.key;
  // The record's texts are moved out only now, after the backend has read them.
  state->id = std::move(record.id);
  state->enabled = record.enabled;
  state->core = core.weak_from_this();
  state->text = std::move(record.text);
  return MenuItem(std::move(state));
}

const std::string& MenuItem::id() const {
  // The reference points into the shared State, so it must not be used after the last handle to
  // the item is gone.
  return state_->id;
}

bool MenuItem::enabled() const {
  return state_->enabled;
}

std::string MenuItem::text() const {
  std::lock_guard lock(state_->mutex);
  return state_->text;
}

std::expected<void, Error> MenuItem::set_text(std::string text) const {
  // The locked pointer keeps the core alive until the call is over; an empty one means that the
  // application has ended.
  auto core = state_->core.lock();
  if (!core) return std::unexpected(stopped());
  return core->call_on_main([&]() -> std::expected<void, Error> {
    auto changed = core->backend()->set_menu_item_text(state_->key, text);
    // On failure the stored text stays as it was, so text() does not report a change that the
    // backend refused.
    if (!changed) return changed;
    // Taken after the backend call, so that text() on another thread does not wait for the
    // backend.
    std::lock_guard lock(state_->mutex);
    state_->text = std::move(text);
    return {};
  });
}

// --- Menu ------------------------------------------------------------------------------------

Menu::Menu(std::uint64_t key, std::vector<MenuItem> items) : key_(key), items_(std::move(items)) {}

std::expected<Menu, Error> Menu::with_items(const App& app, std::vector<MenuItem> items) {
  detail::Core& core = detail::core_of(app);
  const std::uint64_t key = next_key();
  std::vector<std::uint64_t> keys;
  keys.reserve(items.size());
  // The backend refers to items by key, in the order given here, while the Menu keeps the handles.
  for (const auto& item : items) keys.push_back(item.state_->key);
  auto made = core.call_on_main(
      [&]() -> std::expected<void, Error> { return core.backend()->create_menu(key, keys); });
  if (!made) return std::unexpected(made.error());
  return Menu(key, std::move(items));
}

// --- TrayIconBuilder -------------------------------------------------------------------------

TrayIconBuilder::TrayIconBuilder(std::string id) : id_(std::move(id)) {}

TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
  menu_ = std::move(menu);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  tooltip_ = std::move(text);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::menu_on_left_click(bool on) {
  menu_on_left_click_ = on;
  return *this;
}
TrayIconBuilder& TrayIconBuilder::icon(Icon icon) {
  icon_ = icon;
  return *this;
}

std::expected<TrayIcon, Error> TrayIconBuilder::build(const App& app) {
  detail::Core& core = detail::core_of(app);
  // The members are copied and not moved, so the builder keeps its settings after build. The menu
  // goes in by its key, or as nullopt when none was set.
  detail::TrayRecord record{.id = id_,
                            .menu = menu_ ? std::optional(menu_->key()) : std::nullopt,
                            .tooltip = tooltip_,
                            .menu_on_left_click = menu_on_left_click_,
                            .icon = icon_};
  auto made = core.call_on_main(
      [&]() -> std::expected<void, Error> { return core.backend()->create_tray(record); });
  if (!made) return std::unexpected(made.error());
  return TrayIcon(id_);
}

}  // namespace framework
