// The command channel measured on both backends, each in fresh processes: time from process start
// to the main page's first answered invoke, round-trip latency of 1,000 sequential invokes
// (median and 95th percentile), throughput of 1,000 concurrent invokes, and the peak resident
// memory of the client's processes (with the GTK backend: ours and the web engine's children).
//
//   gtk_channel_bench [runs]      prints one table; starts Xvfb when there is no display
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/backends/gtk/gtk.hpp"
#include "framework/backends/headless/headless.hpp"

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;

constexpr int kCalls = 1000;

double now_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Peak resident set of a process in KiB (VmHWM), 0 when unknown.
long peak_kib(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// This process and its descendants (the web engine's processes).
long tree_peak_kib() {
  std::vector<std::string> tree{std::to_string(::getpid())};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) break;
    while (dirent* entry = ::readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat("/proc/" + pid + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      std::string parent;
      rest >> state >> parent;
      if (parent == tree[i]) tree.push_back(pid);
    }
    ::closedir(proc);
  }
  long total = 0;
  for (const auto& pid : tree) total += peak_kib(pid);
  return total;
}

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

// When each sequential call arrived: from one arrival to the next is one whole round trip (the
// answer's way to the page and the next call's way back), timed here because page clocks are
// coarse (1 ms in the web engine).
std::vector<std::chrono::steady_clock::time_point> arrivals;  // main thread only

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

std::vector<double> round_trips() {
  std::vector<double> out;
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    out.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  return out;
}

// The page calls at once and keeps when the first answer came.
constexpr const char* kPage = R"html(<!doctype html><title>bench</title><script>
  window.__DESKTOP_CHANNEL__.invoke("bench_echo", {first: true}).then(() => {
    window.firstAnswerAt = performance.timeOrigin + performance.now();
  });
</script>)html";

constexpr const char* kMeasure = R"js(
  const channel = window.__DESKTOP_CHANNEL__;
  for (let i = 0; i <= 1000; i++) await channel.invoke("bench_echo", {sequential: i});
  const started = performance.now();
  const all = [];
  for (let i = 0; i < 1000; i++) all.push(channel.invoke("bench_echo", {i: i}));
  await Promise.all(all);
  return {concurrentMs: performance.now() - started,
          firstAnswerAt: window.firstAnswerAt};)js";

json summary(std::vector<double> latencies, double concurrent_ms, double startup_ms) {
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1,
                              static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
  };
  return json{{"startup_ms", startup_ms},
              {"median_ms", at(0.5)},
              {"p95_ms", at(0.95)},
              {"sequential_per_s", static_cast<double>(latencies.size()) * 1000.0 /
                                       std::accumulate(latencies.begin(), latencies.end(), 0.0)},
              {"concurrent_per_s", kCalls * 1000.0 / concurrent_ms},
              {"peak_kib", tree_peak_kib()}};
}

int run_headless(double spawned_at) {
  framework::headless::Simulator sim(framework::headless::Options{.virtual_time = false});
  auto application = bench_builder().build(bench_context(kPage), sim.backend());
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
  std::printf("%s\n", summary(round_trips(), concurrent, startup).dump().c_str());
  return 0;
}

int run_gtk(double spawned_at) {
  if (!framework::gtk::open_display()) return 1;
  framework::gtk::Options options;
  options.ephemeral = true;
  options.guards_single_instance = false;
  options.registers_url_schemes = false;
  auto backend = framework::gtk::make_backend(std::move(options));
  framework::gtk::Control control(backend);
  auto application = bench_builder().build(bench_context(kPage), backend);
  if (!application || !(*application)->setup()) return 1;
  if (!control.pump_until([&] { return control.loaded("main"); })) return 1;
  auto measured = control.evaluate("main", kMeasure, std::chrono::minutes(2));
  if (!measured || !(*measured)["firstAnswerAt"].is_number()) return 1;
  const double startup = (*measured)["firstAnswerAt"].get<double>() - spawned_at;
  std::printf(
      "%s\n",
      summary(round_trips(), (*measured)["concurrentMs"].get<double>(), startup).dump().c_str());
  return 0;
}

// Runs this program as a child in `mode`; answers its one-line result.
std::optional<json> run_child(const char* self, const std::string& mode) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char spawned[64];
  std::snprintf(spawned, sizeof spawned, "%.3f", now_ms());
  const char* argv[] = {self, "--child", mode.c_str(), spawned, nullptr};
  pid_t pid = 0;
  const int started =
      posix_spawn(&pid, self, &actions, nullptr, const_cast<char* const*>(argv), environ);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") {
    const double spawned_at = std::strtod(argv[3], nullptr);
    return std::string(argv[2]) == "gtk" ? run_gtk(spawned_at) : run_headless(spawned_at);
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const pid_t xvfb = start_xvfb();
  std::printf("%-9s %12s %12s %10s %14s %14s %10s\n", "backend", "startup ms", "median ms",
              "p95 ms", "sequential/s", "concurrent/s", "peak MiB");
  int failures = 0;
  for (const std::string mode : {"headless", "gtk"}) {
    std::vector<json> results;
    for (int i = 0; i < runs; ++i) {
      if (auto result = run_child(argv[0], mode))
        results.push_back(*result);
      else
        ++failures;
    }
    if (results.empty()) continue;
    // Per figure, the median over the runs.
    const auto median = [&](const char* key) {
      std::vector<double> values;
      for (const auto& r : results) values.push_back(r[key].get<double>());
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    std::printf("%-9s %12.1f %12.3f %10.3f %14.0f %14.0f %10.0f\n", mode.c_str(),
                median("startup_ms"), median("median_ms"), median("p95_ms"),
                median("sequential_per_s"), median("concurrent_per_s"),
                median("peak_kib") / 1024.0);
  }
  std::printf("(median of %d runs each; %d failed)\n", runs, failures);
  if (xvfb > 0) {
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
  }
  return failures == 0 ? 0 : 1;
}
