// How long the permission authority takes to decide a page call, with the program's own data and
// with a synthetic vocabulary a thousand times larger (the check must not grow with it), how
// many calls per second pass the whole channel: authority, dispatcher, desktop_info, JSON answer,
// and how long building the permission data takes at start-up, where its code and data are cold:
// the first call in a fresh process (this program started again for each) beside a second one.
//
//   acl_bench [benchmark options]
//   acl_bench --first-call builtin_manifests|app_permission_data   (one fresh-process sample)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"
#include "context/capabilities.hpp"
#include "framework/acl.hpp"
#include "framework/backends/headless/headless.hpp"
#include "shell/app_builder.hpp"
#include "support/environment.hpp"
#include "support/url.hpp"

extern char** environ;

namespace {

constexpr std::string_view kOrigin = "https://app.example.test";

support::Url url(std::string_view text) {
  return support::Url::parse(text).value();
}

[[noreturn]] void give_up(const std::string& why) {
  std::cerr << "acl_bench: " << why << "\n";
  std::exit(1);
}

// The program's authority as it stands after setup: compiled grants and the four capabilities.
framework::Authority program_authority() {
  framework::Authority authority = context::permission_authority();
  const auto web = url(std::string(kOrigin) + "/dashboard/chat");
  for (auto build :
       {context::configured_web_window_capability, context::configured_hub_window_capability,
        context::preview_openers_capability, context::preview_reader_capability}) {
    if (auto added = authority.add_capability(build(web)); !added) give_up(added.error().message);
  }
  return authority;
}

// The program's data, then 1000 times as many permissions and grants: every extra command has its
// pair, and extra capabilities grant them to the main window and to other windows on the same
// origin, so the looked-up command, window and origin all share their tables with the bulk.
framework::Authority large_authority() {
  constexpr std::size_t kCommands = 200'000;
  auto manifests = framework::builtin_manifests();
  auto own = context::app_manifest();
  for (std::size_t i = 0; i < kCommands; ++i) {
    const std::string command = "bulk_" + std::to_string(i);
    const std::string dashed = "bulk-" + std::to_string(i);
    own.permissions["allow-" + dashed] = {"allow-" + dashed, {command}, {}, {}, {}};
    own.permissions["deny-" + dashed] = {"deny-" + dashed, {}, {command}, {}, {}};
  }
  manifests.emplace(std::string(framework::kAppManifestKey), std::move(own));
  framework::Authority authority(std::move(manifests), context::compiled_grants());
  const auto web = url(std::string(kOrigin) + "/dashboard/chat");
  for (auto build :
       {context::configured_web_window_capability, context::configured_hub_window_capability,
        context::preview_openers_capability, context::preview_reader_capability}) {
    if (auto added = authority.add_capability(build(web)); !added) give_up(added.error().message);
  }
  for (std::size_t part = 0; part < 4; ++part) {
    framework::Capability bulk;
    bulk.identifier = "bulk-" + std::to_string(part);
    bulk.remote_urls = std::vector<std::string>{std::string(kOrigin),
                                                "https://other-" + std::to_string(part) + ".test"};
    bulk.windows = {"main", "bulk-window-" + std::to_string(part)};
    for (std::size_t i = part; i < kCommands; i += 4) {
      bulk.permissions.push_back("allow-bulk-" + std::to_string(i));
    }
    if (auto added = authority.add_capability(bulk); !added) give_up(added.error().message);
  }
  return authority;
}

const framework::Authority& authority_of_size(std::int64_t size) {
  static const framework::Authority program = program_authority();
  static const framework::Authority large = large_authority();
  return size == 0 ? program : large;
}

void report_size(benchmark::State& state, const framework::Authority& authority) {
  const auto counts = authority.counts();
  state.counters["permissions"] = static_cast<double>(counts.permissions);
  state.counters["grants"] = static_cast<double>(counts.grants);
}

// A granted call from the web app's dashboard.
void BM_CheckGranted(benchmark::State& state) {
  const auto& authority = authority_of_size(state.range(0));
  const auto page = url(std::string(kOrigin) + "/dashboard/chat");
  for (auto _ : state) {
    auto decision = authority.check("main", page, "desktop_info");
    benchmark::DoNotOptimize(decision);
  }
  report_size(state, authority);
}
BENCHMARK(BM_CheckGranted)->Arg(0)->Arg(1);

// A granted framework command from the local placeholder page.
void BM_CheckGrantedLocal(benchmark::State& state) {
  const auto& authority = authority_of_size(state.range(0));
  const auto page = url("app://localhost/index.html");
  for (auto _ : state) {
    auto decision = authority.check("main", page, "plugin:event|listen");
    benchmark::DoNotOptimize(decision);
  }
  report_size(state, authority);
}
BENCHMARK(BM_CheckGrantedLocal)->Arg(0)->Arg(1);

// A refusal: the command is granted, but not to this window.
void BM_CheckRefused(benchmark::State& state) {
  const auto& authority = authority_of_size(state.range(0));
  const auto page = url(std::string(kOrigin) + "/dashboard/preview-window?id=1");
  for (auto _ : state) {
    auto decision = authority.check("preview", page, "open_external_url");
    benchmark::DoNotOptimize(decision);
  }
  report_size(state, authority);
}
BENCHMARK(BM_CheckRefused)->Arg(0)->Arg(1);

// The whole channel on the headless backend: a page of the main window calls desktop_info and
// receives its JSON answer.
void BM_ChannelDesktopInfo(benchmark::State& state) {
  support::set_env("NEXT_PUBLIC_WEB_BASE_URL", std::string(kOrigin));
  framework::headless::Simulator sim;
  auto context = context::create_app_context();
  if (!context) give_up(context.error());
  auto built = shell::make_builder().build(std::move(*context), sim.backend());
  if (!built) give_up(built.error().message);
  std::unique_ptr<framework::Application> application = std::move(*built);
  if (auto ready = application->setup(); !ready) give_up(ready.error());
  sim.settle();
  auto page = sim.page("main");
  if (!page) give_up("no main window");
  for (auto _ : state) {
    auto answer = sim.invoke(*page, "desktop_info");
    if (!answer || !answer->ok) give_up("desktop_info was not answered");
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelDesktopInfo);

// --- Building the permission data at start-up ----------------------------------------------------

using Steady = std::chrono::steady_clock;

// One call's cost: wall time, this thread's CPU time (which a loaded machine disturbs less) and
// the page faults it took.
struct CallCost {
  double wall_ns = 0;
  double cpu_ns = 0;
  double page_faults = 0;
};

double thread_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double page_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// Builds the named data twice in this process, which must not have touched it before, and prints
// each call's cost: "<wall ns> <cpu ns> <page faults>", the first call's, then the second's.
int time_first_call(std::string_view what) {
  auto build = [&] {
    if (what == "builtin_manifests") {
      auto manifests = framework::builtin_manifests();
      benchmark::DoNotOptimize(manifests);
    } else {
      auto manifest = context::app_manifest();
      auto grants = context::compiled_grants();
      benchmark::DoNotOptimize(manifest);
      benchmark::DoNotOptimize(grants);
    }
  };
  if (what != "builtin_manifests" && what != "app_permission_data") return 2;
  CallCost costs[2];
  for (CallCost& cost : costs) {
    const double faults = page_faults();
    const double cpu = thread_cpu_ns();
    const auto started = Steady::now();
    build();
    cost.wall_ns = std::chrono::duration<double, std::nano>(Steady::now() - started).count();
    cost.cpu_ns = thread_cpu_ns() - cpu;
    cost.page_faults = page_faults() - faults;
  }
  for (const CallCost& cost : costs) {
    std::printf("%.0f %.0f %.0f ", cost.wall_ns, cost.cpu_ns, cost.page_faults);
  }
  std::printf("\n");
  return 0;
}

// The first and the second call of a fresh process of this program.
std::pair<CallCost, CallCost> fresh_process_sample(const char* what) {
  int output[2];
  if (::pipe(output) != 0) give_up("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  const char* argv[] = {"acl_bench", "--first-call", what, nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr,
                                    const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) give_up("cannot start a fresh process");
  std::string text;
  char buffer[256];
  for (ssize_t got = 0; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(output[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::pair<CallCost, CallCost> costs;
  std::istringstream in(text);
  for (CallCost* cost : {&costs.first, &costs.second}) {
    in >> cost->wall_ns >> cost->cpu_ns >> cost->page_faults;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !in) {
    give_up("a fresh process answered `" + text + "`");
  }
  return costs;
}

// Each repetition is one fresh process; the reported time is its first call's wall time. The
// counters: that call's CPU time and page faults, and the second call's time in microseconds
// (the work alone, with code and data warm).
void first_call_in_fresh_processes(benchmark::State& state, const char* what) {
  CallCost first_total;
  double second_us = 0;
  for (auto _ : state) {
    const auto [first, second] = fresh_process_sample(what);
    state.SetIterationTime(first.wall_ns * 1e-9);
    first_total.cpu_ns += first.cpu_ns;
    first_total.page_faults += first.page_faults;
    second_us += second.wall_ns * 1e-3;
  }
  using benchmark::Counter;
  state.counters["first_cpu_us"] = Counter(first_total.cpu_ns * 1e-3, Counter::kAvgIterations);
  state.counters["first_faults"] = Counter(first_total.page_faults, Counter::kAvgIterations);
  state.counters["second_us"] = Counter(second_us, Counter::kAvgIterations);
}

void BM_BuiltinManifestsFirstCall(benchmark::State& state) {
  first_call_in_fresh_processes(state, "builtin_manifests");
}
BENCHMARK(BM_BuiltinManifestsFirstCall)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMicrosecond);

void BM_AppPermissionDataFirstCall(benchmark::State& state) {
  first_call_in_fresh_processes(state, "app_permission_data");
}
BENCHMARK(BM_AppPermissionDataFirstCall)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--first-call") return time_first_call(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
