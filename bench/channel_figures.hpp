// What the channel benchmarks measure and how they sum it up, shared by the benchmark of our
// channel and the bare WebKitGTK program it is compared with: the page, the measuring script, the
// round trips between arrivals of sequential calls, and the peak memory of a process tree.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace channel_bench {

constexpr int kCalls = 1000;

// The page calls at once and keeps when the first answer came.
constexpr const char* kPage = R"html(<!doctype html><title>bench</title><script>
  window.__DESKTOP_CHANNEL__.invoke("bench_echo", {first: true}).then(() => {
    window.firstAnswerAt = performance.timeOrigin + performance.now();
  });
</script>)html";

// 1,001 sequential calls (each arrival after the first closes one round trip), then 1,000 at once.
constexpr const char* kMeasure = R"js(
  const channel = window.__DESKTOP_CHANNEL__;
  for (let i = 0; i <= 1000; i++) await channel.invoke("bench_echo", {sequential: i});
  const started = performance.now();
  const all = [];
  for (let i = 0; i < 1000; i++) all.push(channel.invoke("bench_echo", {i: i}));
  await Promise.all(all);
  return {concurrentMs: performance.now() - started,
          firstAnswerAt: window.firstAnswerAt};)js";

inline double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Peak resident set of a process in KiB (VmHWM), 0 when unknown.
inline long peak_kib(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// This process and its descendants (the web engine's processes).
inline long tree_peak_kib() {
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

// When each sequential call arrived on the native side: from one arrival to the next is one whole
// round trip (the answer's way to the page and the next call's way back), timed natively because
// page clocks are coarse (1 ms in the web engine).
inline std::vector<double> round_trips(
    const std::vector<std::chrono::steady_clock::time_point>& arrivals) {
  std::vector<double> out;
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    out.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  return out;
}

// One run's figures, as one line of JSON.
inline nlohmann::json summary(std::vector<double> latencies, double concurrent_ms,
                              double startup_ms) {
  if (latencies.empty()) latencies.push_back(0);
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1,
                              static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
  };
  return nlohmann::json{
      {"startup_ms", startup_ms},
      {"median_ms", at(0.5)},
      {"p95_ms", at(0.95)},
      {"sequential_per_s", static_cast<double>(latencies.size()) * 1000.0 /
                               std::accumulate(latencies.begin(), latencies.end(), 0.0)},
      {"concurrent_per_s", kCalls * 1000.0 / concurrent_ms},
      {"peak_kib", tree_peak_kib()}};
}

}  // namespace channel_bench
