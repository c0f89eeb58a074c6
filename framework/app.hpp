// The application: its context, the handle that commands and listeners receive, and the builder
// that registers components and listeners and runs the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.hpp"
#include "framework/dialog.hpp"
#include "framework/error.hpp"
#include "framework/ipc.hpp"
#include "framework/opener.hpp"
#include "framework/runtime.hpp"
#include "framework/state.hpp"
#include "framework/updater.hpp"
#include "framework/window.hpp"
#include "support/semver.hpp"

namespace framework {

class App;
class DeepLink;
namespace detail {
class Backend;
class Core;
// The core behind a handle, for the framework's own code.
Core& core_of(const App& app);
}  // namespace detail

// The version of this framework, reported to pages.
inline constexpr std::string_view kVersion = "0.3.0";

struct PackageInfo {
  std::string name;
  support::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // static pixel data, rows from the top
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user data folder and the single-instance objects
  std::vector<WindowConfig> windows;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
};

// Everything the application runs with, built once before the event loop starts.
struct Context {
  Config config;
  // Embedded assets: path with its leading slash -> decoded bytes, or nothing.
  std::function<std::optional<std::string>(std::string_view path)> assets;
  std::optional<Icon> default_window_icon;
  PackageInfo package_info;
  Authority authority;
};

struct MenuEvent {
  std::string id;
};

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class ButtonState { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  ButtonState button_state = ButtonState::up;
};

// The handle that setup, listeners and commands receive. Cheap to pass by reference; lives as long
// as the process runs.
class App {
 public:
  explicit App(std::shared_ptr<detail::Core> core);

  StateRegistry& state() const;
  template <class T, class... Args>
  bool manage(Args&&... args) const {
    return state().manage<T>(std::forward<Args>(args)...);
  }
  template <class T>
  T* try_state() const {
    return state().try_get<T>();
  }

  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;

  // Events to pages: emit reaches every listener; emit_to only the pages of one window. The
  // payload's members reach the page in the order they were written.
  std::expected<void, Error> emit(std::string_view event,
                                  const nlohmann::ordered_json& payload) const;
  std::expected<void, Error> emit_to(std::string_view label, std::string_view event,
                                     const nlohmann::ordered_json& payload) const;

  // Asks the event loop to end the process with `code` after its clean-up.
  void exit(int code) const;
  void restart() const;

  Authority& authority() const;
  const Config& config() const;
  const PackageInfo& package_info() const;
  const std::optional<Icon>& default_window_icon() const;
  std::optional<std::string> asset(std::string_view path) const;

  // The per-user application-data folder, named after the identifier.
  std::expected<std::filesystem::path, Error> app_data_dir() const;

  // The opener component (registered with Builder::opener).
  Opener opener() const;
  // The dialog component (registered with Builder::dialog): native message dialogs.
  Dialogs dialogs() const;
  // The deep-link component (registered with Builder::deep_link), or nullptr.
  DeepLink* deep_link() const;
  // A fresh check of the update component (registered with Builder::updater; build() fails
  // otherwise), for the running version; an installer it starts makes the application exit 0.
  UpdaterBuilder updater() const;

  // The launch's command line, program path first, byte for byte (Builder::args).
  const std::vector<std::string>& args() const;
  // The user's preferred interface languages, most preferred first; possibly none.
  std::vector<std::string> preferred_languages() const;

  // Queues a task for the main thread; it runs on a later turn of the loop, never inline.
  void run_on_main_thread(Task task) const;
  // The same after `delay` as measured by clock().
  void run_on_main_thread_after(std::chrono::nanoseconds delay, Task task) const;
  bool on_main_thread() const;
  void spawn(Task task) const;  // on a worker of the async runtime
  // A thread of its own, for a task that sleeps or waits long and should not hold a worker. The
  // task watches stop_token(); the application joins the thread when it shuts down. Fails with
  // the system's description when no thread can be started.
  std::expected<void, Error> start_thread(Task task) const;
  Clock& clock() const;
  // Requested when the application shuts down; spawned tasks pass it to their sleeps and waits.
  std::stop_token stop_token() const;

 private:
  friend detail::Core& detail::core_of(const App& app);
  std::shared_ptr<detail::Core> core_;
};

using SetupHook = std::function<std::expected<void, std::string>(App& app)>;
using MenuEventHandler = std::function<void(App& app, const MenuEvent& event)>;
using TrayIconEventHandler = std::function<void(App& app, const TrayIconEvent& event)>;
using WindowEventHandler = std::function<void(const Window& window, WindowEvent& event)>;
using SecondInstanceHandler =
    std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;

// A built application with its event loop; `run` is what Builder::run uses, and tests drive it
// step by step.
class Application {
 public:
  explicit Application(std::shared_ptr<detail::Core> core);
  ~Application();  // stops the workers and drops queued work
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  App& handle();
  // Calls setup once, then handles events until an exit is requested; answers the exit code, or
  // the setup failure's text.
  std::expected<int, std::string> run();
  // For tests: calls setup once (on this thread, which becomes the main thread).
  std::expected<void, std::string> setup();
  // For tests: handles every event that is due now; answers how many ran.
  std::size_t pump();
  std::optional<int> exit_code() const;
  // Whether the application asked to be started again (App::restart) as it ended.
  bool restart_requested() const;

 private:
  std::shared_ptr<detail::Core> core_;
  App handle_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  // Components, initialised in registration order when the application is built. The single
  // instance is per user: in a later launch, build hands this launch's command line and working
  // folder to the running instance (to its SecondInstanceHandler, on the main thread after setup)
  // and ends the process with code 0.
  Builder& single_instance(SecondInstanceHandler on_second_instance);
  Builder& deep_link();
  Builder& opener(bool intercept_links);
  Builder& updater();
  Builder& dialog();

  // The command line the application sees and hands over; the process's own when not set.
  Builder& args(std::vector<std::string> args);

  Builder& invoke_handler(CommandHandler handler);
  Builder& on_menu_event(MenuEventHandler handler);
  Builder& on_tray_icon_event(TrayIconEventHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);

  // Builds the application on a backend (the default one when none is given).
  std::expected<std::unique_ptr<Application>, Error> build(
      Context context, std::shared_ptr<detail::Backend> backend = nullptr);

  // Builds on `backend` as build does, runs the event loop on this thread and ends the process
  // with the exit code; answers only when the application cannot be built or started. A failed
  // setup ends the process with code 101 after reporting "Failed to setup app: error encountered
  // during setup hook: <text>".
  Error run(Context context, std::shared_ptr<detail::Backend> backend = nullptr);

  struct Registrations;

 private:
  std::unique_ptr<Registrations> registrations_;
};

}  // namespace framework
