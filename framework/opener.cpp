// The opener component, and the desktop's default handler on Linux: `gio open` started directly
// (an argument vector, never a shell) and detached, so the program neither waits for it nor
// leaves a zombie behind.
#include "framework/opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/core.hpp"
#include "support/environment.hpp"

extern char** environ;

namespace framework {

Opener::Opener(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

std::expected<void, Error> Opener::open_url(const support::Url& url) const {
  const auto& components = core_->registrations().components;
  if (std::ranges::find(components, "opener") == components.end()) {
    return std::unexpected(Error{"the opener component is not registered"});
  }
  auto backend = core_->backend();
  return core_->call_on_main([&] { return backend->open_url(url); });
}

namespace detail {
namespace {

constexpr std::string_view kHandlerProgram = "gio";
constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The program's full path from PATH, as a shell would find it; relative entries are skipped so
// that the working folder never decides which program runs.
std::optional<std::string> find_program(std::string_view name) {
  const std::string search = support::get_env("PATH").value_or(std::string(kDefaultSearchPath));
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string_view folder(search.data() + start, end - start);
    if (folder.starts_with('/')) {
      std::string candidate(folder);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Error start_failure(int error) {
  return Error{"cannot start the desktop opener: " + std::system_category().message(error)};
}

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
  // The middle process ends at once; the handler is adopted by init and reaped there.
  if (grandchild > 0) ::_exit(0);

  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    if (null_fd > STDERR_FILENO) ::close(null_fd);
  }
  // Nothing of ours beyond the standard streams reaches the handler (the report pipe closes on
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

std::expected<void, Error> open_with_default_handler(const support::Url& url) {
  auto program = find_program(kHandlerProgram);
  if (!program) return std::unexpected(start_failure(ENOENT));

  // One argument for the URL, after "--": nothing in it is read as an option or by a shell.
  std::vector<std::string> arguments = {std::string(kHandlerProgram), "open", "--", url.href()};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(start_failure(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(start_failure(error));
  }
  if (child == 0) {
    ::close(report[0]);
    run_detached(program->c_str(), argv.data(), report[1]);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe reaches end of file once the handler has been executed; an errno arrives first when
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
  if (got == sizeof reported) return std::unexpected(start_failure(reported));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(start_failure(ECHILD));
  return {};
}

}  // namespace detail
}  // namespace framework
