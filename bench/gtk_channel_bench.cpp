// The command channel measured on both backends and beside a bare WebKitGTK program
// (bare_webkit_channel: one user script, one message handler answering through script evaluation),
// each run in a fresh process, all under one X server: time from process start to the main page's
// first answered invoke, round-trip latency of 1,000 sequential invokes (median and 95th
// percentile), sequential invokes per second, throughput of 1,000 concurrent invokes, and the peak
// resident memory of the client's processes (with WebKitGTK: ours and the web engine's children).
// Our GTK runs and the bare ones alternate, so that both see the same machine; the last table
// gives each figure of ours over the bare program's (the medians over the runs).
//
//   gtk_channel_bench [runs] [--verbose]   prints the tables; starts Xvfb when there is no display
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/channel_figures.hpp"
#include "framework/app.hpp"
#include "framework/backends/gtk/gtk.hpp"
#include "framework/backends/headless/headless.hpp"

extern char** environ;

namespace {

using channel_bench::kCalls;
using channel_bench::now_ms;
using nlohmann::json;

framework::Context bench_context(std::string page) {
  framework::Context context;
  context.config.product_name = "Channel Bench";
  context.config.version = "1.0.0";
  context.config.identifier = "org.example.channel-bench";
  framework::WindowConfig window;
  window.label = "main";
  window.url =
      framework::WebviewUrl{.kind = framework::WebviewUrl::Kind::app, .value = "index.html"};
  context.config.windows = {window};
  context.package_info.name = "channel-bench";
  context.package_info.version = support::parse_version("1.0.0").value();
  context.assets = [page = std::move(page)](std::string_view path) -> std::optional<std::string> {
    if (path == "/index.html") return page;
    return std::nullopt;
  };
  framework::CompiledGrants grants;
  grants.allowed_by_command["bench_echo"].push_back(
      framework::ResolvedGrant{.context = framework::ResolvedGrant::Context::local_pages,
                               .remote = {},
                               .window_patterns = {"main"},
                               .webview_patterns = {},
                               .capability = "bench"});
  context.authority = framework::Authority(framework::builtin_manifests(), std::move(grants));
  return context;
}

// When each sequential call reached the command handler (main thread only).
std::vector<std::chrono::steady_clock::time_point> arrivals;

framework::Builder bench_builder() {
  framework::Builder builder;
  builder.invoke_handler([](framework::Invoke& call) {
    if (call.command != "bench_echo") return false;
    const json& args = std::get<json>(call.body);
    if (args.contains("sequential")) arrivals.push_back(std::chrono::steady_clock::now());
    call.responder.resolve(args.dump());
    return true;
  });
  return builder;
}

int run_headless(double spawned_at) {
  framework::headless::Simulator sim(framework::headless::Options{.virtual_time = false});
  auto application = bench_builder().build(bench_context(channel_bench::kPage), sim.backend());
  if (!application || !(*application)->setup()) return 1;
  auto page = sim.page("main");
  if (!page || !sim.invoke(*page, "bench_echo", json{{"first", true}})) return 1;
  const double startup = now_ms() - spawned_at;
  for (int i = 0; i <= kCalls; ++i) {
    if (!sim.invoke(*page, "bench_echo", json{{"sequential", i}})) return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  std::vector<framework::headless::PendingCall> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.push_back(sim.start_invoke(*page, "bench_echo", json{{"i", i}}));
  for (const auto& call : calls) {
    if (!sim.wait(call)) return 1;
  }
  const double concurrent =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s\n",
              channel_bench::summary(channel_bench::round_trips(arrivals), concurrent, startup)
                  .dump()
                  .c_str());
  return 0;
}

int run_gtk(double spawned_at) {
  if (!framework::gtk::open_display()) return 1;
  framework::gtk::Options options;
  options.ephemeral = true;
  options.user_services = framework::detail::kNoUserServices;
  auto backend = framework::gtk::make_backend(std::move(options));
  framework::gtk::Control control(backend);
  auto application = bench_builder().build(bench_context(channel_bench::kPage), backend);
  if (!application || !(*application)->setup()) return 1;
  if (!control.pump_until([&] { return control.loaded("main"); })) return 1;
  // Measured under the application's own loop, as the program runs.
  std::expected<json, framework::Error> measured = std::unexpected(framework::Error{"not run"});
  const framework::App app = (*application)->handle();
  const bool started = control.start_evaluate("main", channel_bench::kMeasure, [&](auto result) {
    measured = std::move(result);
    app.exit(0);
  });
  // A run whose calls are not all answered fails instead of waiting for ever.
  app.run_on_main_thread_after(std::chrono::minutes(2), [app] { app.exit(3); });
  if (!started || !(*application)->run() || !measured ||
      !(*measured)["firstAnswerAt"].is_number()) {
    return 1;
  }
  const double startup = (*measured)["firstAnswerAt"].get<double>() - spawned_at;
  std::printf("%s\n", channel_bench::summary(channel_bench::round_trips(arrivals),
                                             (*measured)["concurrentMs"].get<double>(), startup)
                          .dump()
                          .c_str());
  return 0;
}

// Runs `program` with `args` and the start time appended, as a child; answers its one-line result.
std::optional<json> run_child(const char* program, std::vector<std::string> args) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char spawned[64];
  std::snprintf(spawned, sizeof spawned, "%.3f", now_ms());
  args.insert(args.begin(), program);
  args.emplace_back(spawned);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (started != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto parsed = json::parse(text, nullptr, false);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// An X server for the GTK runs when there is no display; answers its pid.
pid_t start_xvfb() {
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0')
    return 0;
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  const std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                        "1280x800x24", "-nolisten",  "tcp",      nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const int started =
      posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string number;
  char c = 0;
  while (started == 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (started != 0 || number.empty()) return 0;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

// The figures in the order of the table's columns, with the columns' widths.
constexpr std::pair<const char*, int> kFigures[] = {
    {"startup_ms", 12},       {"median_ms", 12},        {"p95_ms", 10},
    {"sequential_per_s", 14}, {"concurrent_per_s", 14}, {"peak_kib", 10}};

// Per figure, the median over the runs.
double median(const std::vector<json>& results, const char* key) {
  std::vector<double> values;
  for (const auto& r : results) values.push_back(r[key].get<double>());
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_row(const char* name, const std::vector<json>& results) {
  std::printf("%-9s %12.1f %12.3f %10.3f %14.0f %14.0f %10.0f\n", name,
              median(results, "startup_ms"), median(results, "median_ms"),
              median(results, "p95_ms"), median(results, "sequential_per_s"),
              median(results, "concurrent_per_s"), median(results, "peak_kib") / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") {
    const double spawned_at = std::strtod(argv[3], nullptr);
    return std::string(argv[2]) == "gtk" ? run_gtk(spawned_at) : run_headless(spawned_at);
  }
  int runs = 5;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--verbose") {
      verbose = true;
    } else {
      runs = std::max(1, std::atoi(argv[i]));
    }
  }
  const pid_t xvfb = start_xvfb();
  std::map<std::string, std::vector<json>> results;
  int failures = 0;
  const auto measure = [&](const std::string& name, const char* program,
                           std::vector<std::string> args) {
    auto result = run_child(program, std::move(args));
    if (!result) {
      ++failures;
      return;
    }
    if (verbose) std::fprintf(stderr, "%-9s %s\n", name.c_str(), result->dump().c_str());
    results[name].push_back(*result);
  };
  for (int i = 0; i < runs; ++i) measure("headless", argv[0], {"--child", "headless"});
  // Ours and the bare program take turns, so that a busier moment of the machine falls on both.
  for (int i = 0; i < runs; ++i) {
    measure("gtk", argv[0], {"--child", "gtk"});
    measure("bare", BRAMBLETON_BARE_CHANNEL, {});
  }
  std::printf("%-9s %12s %12s %10s %14s %14s %10s\n", "backend", "startup ms", "median ms",
              "p95 ms", "sequential/s", "concurrent/s", "peak MiB");
  for (const char* name : {"headless", "gtk", "bare"}) {
    if (!results[name].empty()) print_row(name, results[name]);
  }
  if (!results["gtk"].empty() && !results["bare"].empty()) {
    std::printf("%-9s", "gtk/bare");
    for (const auto& [key, width] : kFigures) {
      std::printf(" %*.2fx", width - 1, median(results["gtk"], key) / median(results["bare"], key));
    }
    std::printf("\n");
  }
  std::printf("(median of %d runs each; %d failed)\n", runs, failures);
  if (xvfb > 0) {
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
  }
  return failures == 0 ? 0 : 1;
}
