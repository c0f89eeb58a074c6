// Start-up of the headless driver beside a trivial JSON-lines program (bench/jsonl_echo.cpp), each
// in fresh processes, run in turn (driver, echo, driver, echo, ...): the time from the spawn to the
// first answer line (the driver's is one page call, `desktop_info` on the main window, which starts
// the program first), the time to the process's exit after its input ends, the shared objects it
// has mapped when it answers, and its peak resident memory.
//
//   startup_bench [runs]          default 30 runs of each; prints one table
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/temp_dir.hpp"

extern char** environ;

namespace {

using nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kRequest =
    R"({"id":1,"op":"invoke","window":"main","command":"desktop_info"})";

struct Program {
  std::string name;
  std::string path;
  // Whether the one answer line is the success the program is measured on.
  bool (*answered)(const json& answer);
};

struct Run {
  double answer_ms = 0;
  double exit_ms = 0;
  double shared_objects = 0;
  double peak_mib = 0;
};

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Distinct shared objects in the process's address space (the loader's own included).
int shared_objects(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.find(".so") != std::string::npos) files.insert(path);
  }
  return static_cast<int>(files.size());
}

std::optional<Run> run_once(const Program& program) {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {program.path.c_str(), nullptr};
  pid_t pid = 0;
  const auto started = Steady::now();
  const int spawned = posix_spawn(&pid, program.path.c_str(), &actions, nullptr,
                                  const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(input[1]);
    ::close(output[0]);
    return std::nullopt;
  }

  const std::string request = std::string(kRequest) + "\n";
  const bool sent =
      ::write(input[1], request.data(), request.size()) == static_cast<ssize_t>(request.size());
  std::string answer;
  char c = 0;
  while (sent && ::read(output[0], &c, 1) == 1 && c != '\n') answer.push_back(c);
  Run run;
  run.answer_ms = ms_since(started);
  run.shared_objects = shared_objects(pid);

  ::close(input[1]);  // end of input ends both programs
  char rest[4096];
  while (::read(output[0], rest, sizeof rest) > 0) {
  }
  ::close(output[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.exit_ms = ms_since(started);
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;

  const json parsed = json::parse(answer, nullptr, false);
  if (!sent || parsed.is_discarded() || !program.answered(parsed) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s: unexpected answer `%s` (status %d)\n", program.name.c_str(),
                 answer.c_str(), status);
    return std::nullopt;
  }
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Nearest rank.
double p95(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

std::vector<double> column(const std::vector<Run>& runs, double Run::*field) {
  std::vector<double> out;
  for (const auto& run : runs) out.push_back(run.*field);
  return out;
}

// The programs keep whatever they write in `home`, never in the user's folders.
void use_private_home(const std::filesystem::path& home) {
  for (const char* name :
       {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const auto dir = home / name;
    std::filesystem::create_directories(dir);
    ::setenv(name, dir.c_str(), 1);
  }
  ::setenv("NEXT_PUBLIC_WEB_BASE_URL", "https://app.example.test", 1);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const fixtures::TempDir home;
  use_private_home(home.path());
  const std::vector<Program> programs = {
      {"driver", BRAMBLETON_DRIVER,
       [](const json& a) {
         return a.value("ok", false) && a.contains("answer") &&
                a["answer"].value("resolved", false);
       }},
      {"echo", BRAMBLETON_ECHO, [](const json& a) { return a.value("ok", false); }},
  };

  std::vector<std::vector<Run>> results(programs.size());
  int failures = 0;
  // One warm-up each (page cache, loader), then the programs in turn.
  for (int round = -1; round < runs; ++round) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      auto run = run_once(programs[i]);
      if (!run) {
        ++failures;
      } else if (round >= 0) {
        results[i].push_back(*run);
      }
    }
  }

  std::printf("%-7s %14s %14s %12s %12s %8s %10s\n", "program", "answer med ms", "answer p95 ms",
              "exit med ms", "exit p95 ms", "objects", "peak MiB");
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (results[i].empty()) continue;
    const auto answer = column(results[i], &Run::answer_ms);
    const auto exit = column(results[i], &Run::exit_ms);
    std::printf("%-7s %14.2f %14.2f %12.2f %12.2f %8.0f %10.1f\n", programs[i].name.c_str(),
                median(answer), p95(answer), median(exit), p95(exit),
                median(column(results[i], &Run::shared_objects)),
                median(column(results[i], &Run::peak_mib)));
  }
  if (!results[0].empty() && !results[1].empty()) {
    const auto driver = column(results[0], &Run::answer_ms);
    const auto echo = column(results[1], &Run::answer_ms);
    std::printf("driver / echo, first answer: %.2fx at the median, %.2fx at p95\n",
                median(driver) / median(echo), p95(driver) / p95(echo));
  }
  std::printf("(%d runs each after one warm-up; %d failed)\n", runs, failures);
  return failures == 0 ? 0 : 1;
}
