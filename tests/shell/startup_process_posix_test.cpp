// The built program as a real process: how it ends, with which code and which report. POSIX
// systems only (posix_spawn, signals); brambleton.exe's: tests/framework/backends/win32/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/temp_dir.hpp"

extern char** environ;

namespace {

struct Process {
  pid_t pid = -1;
  int stderr_fd = -1;
};

// Starts the program with `web_base` in its environment and its standard error on a pipe.
Process start(const std::string& web_base) {
  // The program's per-user folders (settings, scheme entry, single instance) lie in a temporary
  // home, never the real user's, and no other test's instance is met there.
  static const fixtures::TempDir folders;
  const std::vector<std::string> replaced{
      "NEXT_PUBLIC_WEB_BASE_URL=" + web_base,
      "HOME=" + (folders.path() / "home").string(),
      "XDG_CONFIG_HOME=" + (folders.path() / "config").string(),
      "XDG_DATA_HOME=" + (folders.path() / "data").string(),
      "XDG_RUNTIME_DIR=" + folders.path().string(),
      "TMPDIR=" + fixtures::made_folder(folders.path() / "tmp")};
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool overridden = std::ranges::any_of(replaced, [&](const std::string& r) {
      return text.starts_with(r.substr(0, r.find('=') + 1));
    });
    if (!overridden) env_strings.emplace_back(*entry);
  }
  env_strings.insert(env_strings.end(), replaced.begin(), replaced.end());
  std::vector<char*> env;
  for (auto& entry : env_strings) env.push_back(entry.data());
  env.push_back(nullptr);

  int pipe_fds[2];
  EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  std::string program = BRAMBLETON_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  Process process;
  EXPECT_EQ(posix_spawn(&process.pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  process.stderr_fd = pipe_fds[0];
  return process;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

TEST(StartupProcess, ASetupFailureEndsTheProcessWith101AndTheReport) {
  auto process = start("http://localhost:3000");
  const std::string report = read_all(process.stderr_fd);
  int status = 0;
  ASSERT_EQ(waitpid(process.pid, &status, 0), process.pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_NE(report.find("Failed to setup app: error encountered during setup hook: Web URL "
                        "requires HTTPS; localhost HTTP is development-only"),
            std::string::npos)
      << report;
}

TEST(StartupProcess, AGoodStartKeepsRunning) {
  auto process = start("https://app.example.test");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(waitpid(process.pid, &status, WNOHANG), 0) << "the program ended on its own";
  kill(process.pid, SIGKILL);
  waitpid(process.pid, &status, 0);
  close(process.stderr_fd);
}

}  // namespace
