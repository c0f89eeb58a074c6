// The process's command line, working folder, executable and preferred languages, read on Linux.
#include "framework/detail/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "framework/detail/backend.hpp"
#include "support/environment.hpp"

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

namespace {

// "zh_HK.UTF-8" -> "zh-HK"; "C", "POSIX" and blanks -> nothing.
std::optional<std::string> language_tag(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

}  // namespace

std::vector<std::string> preferred_languages_from(const EnvReader& env) {
  std::vector<std::string> languages;
  if (auto list = env("LANGUAGE"); list && !list->empty()) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      if (auto tag = language_tag(rest.substr(0, colon))) languages.push_back(std::move(*tag));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (!languages.empty()) return languages;
  }
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (!value || value->empty()) continue;
    // The first variable that is set decides, even when it names no language.
    if (auto tag = language_tag(*value)) languages.push_back(std::move(*tag));
    return languages;
  }
  return languages;
}

namespace detail {

std::vector<std::string> Backend::preferred_languages() {
  return preferred_languages_from([](std::string_view name) { return support::get_env(name); });
}

}  // namespace detail
}  // namespace framework
