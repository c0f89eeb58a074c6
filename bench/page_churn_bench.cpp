// Memory of the program on the headless backend while its pages come and go: the main window's
// page reloaded, and the hub window opened and aborted from the main page, many times over. Each
// run is a fresh process (forked before anything is built), in virtual time, with the per-user
// folders in a temporary home; it reports resident memory after setup, after the churn, the
// growth per thousand pages and the process's peak. The simulator's own bookkeeping is kept out
// of the figures: its call log, which keeps a line for every backend call until cleared, is
// cleared after setup and after each step, so what grows is the program's.
//
//   page_churn_bench [count]      default 10000 reloads and 10000 hub openings
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "context/app_context.hpp"
#include "framework/app.hpp"
#include "framework/backends/headless/headless.hpp"
#include "page_calls/web_url.hpp"
#include "shell/app_builder.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace {

constexpr std::string_view kOrigin = "https://app.example.test";
constexpr std::string_view kDashboard = "https://app.example.test/dashboard/chat";

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "page_churn_bench: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// A "VmRSS" or "VmHWM" line of /proc/self/status, in KiB.
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

struct Figures {
  long after_setup_kib = 0;
  long after_churn_kib = 0;
  long peak_kib = 0;
};

// One step of churn on the running program: answers whether it did what it should.
using Step = bool (*)(const framework::headless::Simulator& sim);

bool reload_main(const framework::headless::Simulator& sim) {
  return sim.reload("main").has_value();
}

bool open_and_abort_hub(const framework::headless::Simulator& sim) {
  auto main_page = sim.page("main");
  if (!main_page) return false;
  for (const std::string_view action : {"open", "abort"}) {
    auto answer = sim.invoke(*main_page, "hub_window_action",
                             nlohmann::json{{"action", std::string(action)}});
    if (!answer || !answer->ok) return false;
  }
  auto hub = sim.window("hub");
  return hub && hub->destroyed;
}

Figures churn(Step step, int count, const std::filesystem::path& home) {
  ::setenv(std::string(page_calls::kWebBaseUrlVariable).c_str(), std::string(kOrigin).c_str(), 1);
  ::setenv("HOME", (home / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

  framework::headless::Simulator sim;
  auto context = context::create_app_context();
  if (!context) give_up(context.error());
  auto built = shell::make_builder().build(std::move(*context), sim.backend());
  if (!built) give_up(built.error().message);
  auto application = std::move(*built);
  if (auto set_up = application->setup(); !set_up) give_up(set_up.error());
  sim.settle();
  if (!sim.place_page("main", kDashboard)) give_up("no main window");
  sim.settle();
  sim.clear_call_log();

  Figures figures;
  figures.after_setup_kib = status_kib("VmRSS");
  for (int i = 0; i < count; ++i) {
    if (!step(sim)) give_up("step " + std::to_string(i) + " failed");
    sim.settle();
    sim.clear_call_log();
  }
  figures.after_churn_kib = status_kib("VmRSS");
  figures.peak_kib = status_kib("VmHWM");
  return figures;
}

// Runs `step` `count` times in a child process and prints its figures.
void measure(std::string_view name, Step step, int count) {
  const fixtures::TempDir home_dir;
  const std::filesystem::path& home = home_dir.path();

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) give_up("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) give_up("fork failed");
  if (child == 0) {
    ::close(pipe_fds[0]);
    const Figures figures = churn(step, count, home);
    if (::write(pipe_fds[1], &figures, sizeof figures) != sizeof figures) std::_Exit(1);
    std::_Exit(0);
  }
  ::close(pipe_fds[1]);
  Figures figures;
  const bool got = ::read(pipe_fds[0], &figures, sizeof figures) == sizeof figures;
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    give_up(std::string(name) + " failed");

  const double growth_mib =
      static_cast<double>(figures.after_churn_kib - figures.after_setup_kib) / 1024;
  std::printf("%-22s %8d %14.1f %14.1f %12.1f %14.2f %10.1f\n", std::string(name).c_str(), count,
              static_cast<double>(figures.after_setup_kib) / 1024,
              static_cast<double>(figures.after_churn_kib) / 1024, growth_mib,
              growth_mib * 1000 / count, static_cast<double>(figures.peak_kib) / 1024);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
  if (count <= 0) give_up("the count must be a positive number");
  std::printf("%-22s %8s %14s %14s %12s %14s %10s\n", "churn", "count", "setup RSS MiB",
              "after RSS MiB", "growth MiB", "MiB per 1000", "peak MiB");
  std::fflush(stdout);
  measure("main page reloads", reload_main, count);
  measure("hub open and abort", open_and_abort_hub, count);
  return 0;
}
