// How long one program takes on the headless backend in virtual time, from its build to its end:
// built from the compiled-in context, set up (settings, capabilities, main window, tray, update
// service), settled and destroyed, with its per-user folder emptied before each (not timed), in a
// folder of the run's own under the temporary folder (TMPDIR on a memory file system keeps the
// disk's flushes out of the figures). From one context shared by every program, as the tests and
// the page-call fuzz target build them; from a context built for each, as a launch does; and from
// the shared one with one page call from the dashboard that runs on a worker (enable_local_host),
// so that the program's pool starts a worker. The CPU column is the whole process's (workers
// included), which a loaded machine disturbs less than the wall time.
//
//   program_build_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "context/app_context.hpp"
#include "framework/app.hpp"
#include "framework/backends/headless/headless.hpp"
#include "page_calls/web_url.hpp"
#include "shell/app_builder.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace {

constexpr std::string_view kOrigin = "https://app.example.test";

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "program_build_bench: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Per-user folders and the temporary folder in a folder of their own, removed at the end.
class TemporaryHome {
 public:
  TemporaryHome() {
    for (const auto& [name, folder] : {std::pair{"HOME", "home"},
                                       {"XDG_CONFIG_HOME", "config"},
                                       {"XDG_DATA_HOME", "data"},
                                       {"XDG_CACHE_HOME", "cache"},
                                       {"TMPDIR", "tmp"}}) {
      ::setenv(name, (root() / folder).c_str(), 1);
    }
    std::filesystem::create_directory(root() / "tmp");
    ::setenv(std::string(page_calls::kWebBaseUrlVariable).c_str(), std::string(kOrigin).c_str(), 1);
  }

  // What the last program saved, so that the next one starts as on a first launch.
  void forget_settings() const {
    std::error_code ignored;
    std::filesystem::remove_all(root() / "config", ignored);
  }

 private:
  const std::filesystem::path& root() const { return root_.path(); }
  fixtures::TempDir root_;
};

// One for the whole run: it points the temporary folder into itself.
const TemporaryHome& temporary_home() {
  static const TemporaryHome home;
  return home;
}

framework::Context built_context() {
  auto context = context::create_app_context();
  if (!context) give_up(context.error());
  return std::move(*context);
}

const framework::Context& shared_context() {
  static const framework::Context context = built_context();
  return context;
}

void run_program(framework::Context context, bool worker_call) {
  framework::headless::Simulator sim;
  auto built = shell::make_builder().build(std::move(context), sim.backend());
  if (!built) give_up(built.error().message);
  std::unique_ptr<framework::Application> application = std::move(*built);
  if (auto ready = application->setup(); !ready) give_up(ready.error());
  sim.settle();
  if (worker_call) {
    auto page = sim.place_page("main", std::string(kOrigin) + "/dashboard/chat");
    if (!page) give_up("no main window");
    auto answer = sim.invoke(*page, "enable_local_host", nlohmann::json::object());
    if (!answer) give_up("enable_local_host was not answered");
  }
  application.reset();  // the program goes before the backend it runs on
}

void programs(benchmark::State& state, bool shared, bool worker_call) {
  const TemporaryHome& home = temporary_home();
  if (shared) (void)shared_context();
  for (auto _ : state) {
    state.PauseTiming();
    home.forget_settings();
    state.ResumeTiming();
    run_program(shared ? framework::Context(shared_context()) : built_context(), worker_call);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ProgramFromSharedContext(benchmark::State& state) {
  programs(state, true, false);
}
BENCHMARK(BM_ProgramFromSharedContext)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_ProgramFromOwnContext(benchmark::State& state) {
  programs(state, false, false);
}
BENCHMARK(BM_ProgramFromOwnContext)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_ProgramWithAWorkerCall(benchmark::State& state) {
  programs(state, true, true);
}
BENCHMARK(BM_ProgramWithAWorkerCall)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
