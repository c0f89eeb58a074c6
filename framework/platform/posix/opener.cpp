// The desktop's default handler on Linux: `gio open` started directly (an argument vector, never a
// shell) and detached, so the program neither waits for it nor leaves a zombie behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "framework/detail/backend.hpp"
#include "framework/detail/process.hpp"
#include "support/environment.hpp"

namespace framework {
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

}  // namespace

std::expected<void, Error> open_with_default_handler(const support::Url& url) {
  auto program = find_program(kHandlerProgram);
  if (!program) return std::unexpected(start_failure(ENOENT));

  // One argument for the URL, after "--": nothing in it is read as an option or by a shell.
  const std::vector<std::string> arguments = {std::string(kHandlerProgram), "open", "--",
                                              url.href()};
  if (auto started = start_detached(*program, arguments); !started)
    return std::unexpected(start_failure(started.error().value()));
  return {};
}

}  // namespace detail
}  // namespace framework
