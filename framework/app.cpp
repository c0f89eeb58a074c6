// The application handle, the built application with its loop, and the builder.
#include "framework/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "framework/detail/core.hpp"
#include "framework/detail/package_sweep.hpp"
#include "framework/detail/process.hpp"
#include "framework/detail/single_instance.hpp"
#include "framework/detail/updater_settings.hpp"
#include "support/files.hpp"

namespace framework {

// --- App -------------------------------------------------------------------------------------

detail::Core& detail::core_of(const App& app) {
  // Dereferences without a check: an App must have been built on a non-null core, and each
  // forwarding method below relies on the same.
  return *app.core_;
}

App::App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

StateRegistry& App::state() const {
  return core_->state();
}
std::optional<Window> App::get_window(std::string_view label) const {
  return core_->window(label);
}
std::vector<Window> App::windows() const {
  return core_->windows();
}

std::expected<void, Error> App::emit(std::string_view event,
                                     const nlohmann::ordered_json& payload) const {
  return core_->emit(event, payload);
}
std::expected<void, Error> App::emit_to(std::string_view label, std::string_view event,
                                        const nlohmann::ordered_json& payload) const {
  return core_->emit_to(label, event, payload);
}

void App::exit(int code) const {
  core_->request_exit(code);
}
void App::restart() const {
  core_->request_restart();
}

// The result refers to the core's own authority, not a copy, so a capability added through it
// stays in force after the handle is gone.
Authority& App::authority() const {
  return core_->authority();
}
// Refers into the context the core holds, as the next two getters do, so the reference is good
// only while the core lives.
const Config& App::config() const {
  return core_->context().config;
}
const PackageInfo& App::package_info() const {
  return core_->context().package_info;
}
const std::optional<Icon>& App::default_window_icon() const {
  return core_->context().default_window_icon;
}
std::optional<std::string> App::asset(std::string_view path) const {
  const auto& assets = core_->context().assets;
  // Context::assets may be left empty, and calling an empty std::function throws
  // std::bad_function_call. No lookup at all therefore reads the same as an asset that is not
  // found.
  if (!assets) return std::nullopt;
  return assets(path);
}

std::expected<std::filesystem::path, Error> App::app_data_dir() const {
  auto dir = support::app_data_dir(core_->context().config.identifier);
  if (!dir) {
    // The support library has its own error type; its text is folded into a framework Error so
    // that callers meet a single kind.
    return std::unexpected(Error{"cannot locate the application-data folder: " +
                                 std::string(support::to_string(dir.error()))});
  }
  return *dir;
}

Opener App::opener() const {
  return Opener(core_);
}
Dialogs App::dialogs() const {
  return Dialogs(core_);
}
DeepLink* App::deep_link() const {
  return core_->deep_link();
}
UpdaterBuilder App::updater() const {
  const auto& components = core_->registrations().components;
  // An unregistered component is not refused here: the flag travels with the builder, and the
  // failure comes from the builder's own build().
  const bool registered = std::ranges::find(components, "updater") != components.end();
  // Weak: the checks and updates may be kept in managed state, which the core owns. Taken from
  // the core itself: an App's own pointer is a non-owning alias, whose weak copies never lock.
  std::weak_ptr<detail::Core> core = core_->weak_from_this();
  // The callback asks for exit code 0 once an installer has been started. If the core is already
  // gone, lock() gives null and the callback does nothing.
  UpdaterBuilder builder(registered, core_->context().package_info.version, [core] {
    if (auto alive = core.lock()) alive->request_exit(0);
  });
  // Without a settings key the builder keeps its own installer arguments; with one, they are read
  // from the plugins section of the configuration under that key.
  if (auto key = detail::installer_settings_key()) {
    builder.installer_arguments(
        detail::configured_installer_arguments(core_->context().config.plugins, *key));
  }
  return builder;
}
const std::vector<std::string>& App::args() const {
  return core_->args();
}
std::vector<std::string> App::preferred_languages() const {
  return core_->backend()->preferred_languages();
}

void App::run_on_main_thread(Task task) const {
  core_->post(std::move(task));
}
void App::run_on_main_thread_after(std::chrono::nanoseconds delay, Task task) const {
  core_->post_after(delay, std::move(task));
}
bool App::on_main_thread() const {
  return core_->on_main_thread();
}
void App::spawn(Task task) const {
  core_->spawn(std::move(task));
}
std::expected<void, Error> App::start_thread(Task task) const {
  return core_->start_thread(std::move(task));
}
Clock& App::clock() const {
  return core_->clock();
}
std::stop_token App::stop_token() const {
  return core_->stop_token();
}

// --- Application -----------------------------------------------------------------------------

Application::Application(std::shared_ptr<detail::Core> core)
    : core_(std::move(core)), handle_(core_) {}

// Shutdown is called explicitly because releasing core_ may not destroy the core: handle_ and any
// copied App share the pointer. It runs in the destructor body, while both members still hold the
// core.
Application::~Application() {
  core_->shutdown();
}

App& Application::handle() {
  return handle_;
}

std::expected<int, std::string> Application::run() {
  // Setup already done through setup() is not repeated. When setup fails the loop is never
  // entered, and the hook's text becomes the result.
  if (!core_->is_set_up()) {
    if (auto ready = core_->setup(); !ready) return std::unexpected(ready.error());
  }
  core_->backend()->run_loop(*core_);
  // A loop that returns with no exit code recorded counts as a normal end, 0.
  return core_->exit_code().value_or(0);
}

std::expected<void, std::string> Application::setup() {
  return core_->setup();
}
std::size_t Application::pump() {
  return core_->pump();
}
std::optional<int> Application::exit_code() const {
  return core_->exit_code();
}
bool Application::restart_requested() const {
  return core_->restart_requested();
}

// --- Builder ---------------------------------------------------------------------------------

Builder::Builder() : registrations_(std::make_unique<Registrations>()) {}
Builder::~Builder() = default;
// A moved-from builder has a null registrations_, which every registering method dereferences, so
// it may only be destroyed.
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::single_instance(SecondInstanceHandler on_second_instance) {
  // Components are known by name: build() and App::updater() search this list for the same
  // spelling, so a changed name must change there too. The order of the calls is the order of the
  // list.
  registrations_->components.emplace_back("single-instance");
  registrations_->on_second_instance = std::move(on_second_instance);
  return *this;
}
Builder& Builder::deep_link() {
  registrations_->components.emplace_back("deep-link");
  return *this;
}
Builder& Builder::opener(bool intercept_links) {
  registrations_->components.emplace_back("opener");
  registrations_->opener_intercepts_links = intercept_links;
  return *this;
}
Builder& Builder::updater() {
  registrations_->components.emplace_back("updater");
  return *this;
}
Builder& Builder::dialog() {
  registrations_->components.emplace_back("dialog");
  return *this;
}
Builder& Builder::args(std::vector<std::string> args) {
  // An empty vector still counts as set, so build() then passes on an empty command line instead
  // of the process's own.
  registrations_->args = std::move(args);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  // There is one slot for each handler here and below; a second call replaces the first handler
  // and does not add to it.
  registrations_->invoke_handler = std::move(handler);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  registrations_->on_menu_event = std::move(handler);
  return *this;
}
Builder& Builder::on_tray_icon_event(TrayIconEventHandler handler) {
  registrations_->on_tray_icon_event = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  registrations_->setup = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  registrations_->on_window_event = std::move(handler);
  return *this;
}

std::expected<std::unique_ptr<Application>, Error> Builder::build(
    Context context, std::shared_ptr<detail::Backend> backend) {
  if (!backend) backend = detail::make_default_backend();
  // The registrations go to the application; the builder starts afresh.
  auto registrations = std::exchange(registrations_, std::make_unique<Registrations>());
  // Must come before the single-instance claim, which dereferences args to hand them to the
  // running instance.
  if (!registrations->args) registrations->args = own_command_line();

  // The single instance comes first: a later launch ends here, before anything else starts.
  std::unique_ptr<SingleInstance> instance;
  // Both conditions are needed: the application registered the component, and the backend wants
  // the guard. Otherwise no claim is made, and several launches may run side by side.
  if (std::ranges::find(registrations->components, "single-instance") !=
          registrations->components.end() &&
      backend->guards_single_instance()) {
    auto folder = SingleInstance::default_folder(context.config.identifier);
    if (!folder) return std::unexpected(folder.error());
    auto claim = SingleInstance::claim(SingleInstance::Options{.folder = *folder},
                                       LaterLaunch{*registrations->args, own_working_directory()});
    // A claim that fails ends the build; the application does not go on unguarded.
    if (!claim) return std::unexpected(claim.error());
    if (claim->handed_over()) {
      std::fflush(nullptr);
      // std::exit does not unwind the stack, so the context, backend and registrations held here
      // are never destroyed. No core exists yet, so there is nothing to shut down.
      std::exit(0);
    }
    // Without a claim the pointer stays null, and serve_single_instance is handed that null below.
    instance = std::move(claim->instance);
  }
  // Past the single-instance check: what earlier runs' updates left in the temporary folder goes.
  if (std::ranges::find(registrations->components, "updater") != registrations->components.end())
    detail::remove_stale_package_folders();

  // Context, registrations and backend are moved away here, so whatever needs the identifier, the
  // component list or the arguments has to read them above this point.
  auto core =
      detail::Core::create(std::move(context), std::move(*registrations), std::move(backend));
  // On this path the claimed instance still belongs to this function and is destroyed on return.
  if (!core) return std::unexpected(core.error());
  (*core)->serve_single_instance(std::move(instance));
  return std::make_unique<Application>(std::move(*core));
}

Error Builder::run(Context context, std::shared_ptr<detail::Backend> backend) {
  auto application = build(std::move(context), std::move(backend));
  // The only way back to the caller; from here on each path ends in std::exit.
  if (!application) return application.error();
  auto code = (*application)->run();
  if (!code) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 code.error().c_str());
    std::fflush(stderr);
    // Destroys the Application, and so shuts the core down, by hand: std::exit would skip this
    // local and leave the workers running during static destruction.
    application->reset();
    std::exit(101);
  }
  // Has to be read before the reset below, which destroys the object that answers it.
  const bool restart = (*application)->restart_requested();
  application->reset();
  std::fflush(nullptr);
  if (restart) restart_self();
  // Also reached after a restart request if restart_self returns, so the process still ends with
  // the loop's code.
  std::exit(*code);
}

}  // namespace framework
