// The process on Linux: its command line, working folder and executable from /proc and the C
// library, detached starts by fork and exec, the restart by exec, and the installer's start.
#include "framework/detail/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

#include "framework/detail/updater_settings.hpp"
#include "framework/updater.hpp"

extern char** environ;

namespace framework {

namespace {

void write_errno(int fd, int error) noexcept {
  const char* bytes = reinterpret_cast<const char*>(&error);
  std::size_t left = sizeof error;
  while (left > 0) {
    const ssize_t n = ::write(fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
}

// In the forked children only async-signal-safe calls are made: everything they need was
// prepared before the fork.
[[noreturn]] void run_detached(const char* program, char* const* argv, int report_fd) noexcept {
  ::setsid();
  const pid_t grandchild = ::fork();
  if (grandchild < 0) {
    write_errno(report_fd, errno);
    ::_exit(1);
  }
  // The middle process ends at once; the program is adopted by init and reaped there.
  if (grandchild > 0) ::_exit(0);

  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    if (null_fd > STDERR_FILENO) ::close(null_fd);
  }
  // Nothing of ours beyond the standard streams reaches the program (the report pipe closes on
  // exec as well).
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execve(program, argv, environ);
  write_errno(report_fd, errno);
  ::_exit(127);
}

}  // namespace

std::expected<void, std::error_code> start_detached(const std::string& program,
                                                    const std::vector<std::string>& arguments) {
  std::vector<std::string> owned = arguments;
  std::vector<char*> argv;
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const auto failure = [](int error) {
    return std::unexpected(std::error_code(error, std::system_category()));
  };

  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return failure(errno);
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return failure(error);
  }
  if (child == 0) {
    ::close(report[0]);
    run_detached(program.c_str(), argv.data(), report[1]);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe reaches end of file once the program has been executed; an errno arrives first when
  // it could not be.
  int reported = 0;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&reported);
  for (;;) {
    const ssize_t n = ::read(report[0], bytes + got, sizeof reported - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof reported) break;
  }
  ::close(report[0]);
  if (got == sizeof reported) return failure(reported);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failure(ECHILD);
  return {};
}

std::vector<std::string> own_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // NUL-terminated arguments; an empty argument is an empty run between two NULs.
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string own_working_directory() {
  std::string buffer(4096, '\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

std::expected<std::filesystem::path, Error> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(Error{"cannot locate the program: " + error.message()});
  return path;
}

void restart_self() {
  auto args = own_command_line();
  if (args.empty()) return;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  std::perror("cannot restart");
}

namespace detail {

std::optional<std::string_view> installer_settings_key() {
  return std::nullopt;
}

std::expected<void, UpdateComponentError> start_installer(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          const InstallerCheck& check) {
  if (check)
    if (auto passed = check(program); !passed) return std::unexpected(passed.error());
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto started = start_detached(program.string(), argv);
  if (!started) {
    return std::unexpected(
        UpdateComponentError{UpdateComponentError::Kind::other, std::nullopt,
                             "failed to start installer: " + started.error().message()});
  }
  return {};
}

}  // namespace detail
}  // namespace framework
