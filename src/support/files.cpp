// Linux file helpers: atomic replacement, bounded regular-file reads, the application-data folder.
#include "support/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "support/unique_fd.hpp"

namespace support {
namespace {

std::error_code os_error(int e) noexcept {
  return {e, std::system_category()};
}
std::error_code last_os_error() noexcept {
  return os_error(errno);
}

using Fd = support::UniqueFd;

int open_retrying(const char* path, int flags, mode_t mode = 0) noexcept {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) return std::unexpected(os_error(EIO));  // a regular file never does this
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
  return {};
}

// ".<name>.<16 hex digits>.tmp": hidden, recognisable, and short enough for NAME_MAX whatever
// the target's own name length.
std::expected<std::string, std::error_code> temporary_name(std::string_view target_name) {
  std::array<unsigned char, 8> random{};
  std::size_t got = 0;
  while (got < random.size()) {
    const ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    got += static_cast<std::size_t>(n);
  }
  constexpr std::string_view hex = "0123456789abcdef";
  std::string name = ".";
  name += target_name.substr(0, 200);
  name += '.';
  for (const unsigned char byte : random) {
    name += hex[byte >> 4];
    name += hex[byte & 0x0f];
  }
  name += ".tmp";
  return name;
}

// Creates the temporary file beside the target, trying fresh names on the rare collision.
std::expected<std::pair<std::filesystem::path, int>, std::error_code> create_temporary(
    const std::filesystem::path& folder, std::string_view target_name) {
  constexpr int attempts = 16;
  for (int i = 0; i < attempts; ++i) {
    auto name = temporary_name(target_name);
    if (!name) return std::unexpected(name.error());
    std::filesystem::path path = folder / *name;
    const int fd =
        open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return std::pair{std::move(path), fd};
    if (errno != EEXIST) return std::unexpected(last_os_error());
  }
  return std::unexpected(os_error(EEXIST));
}

std::expected<void, std::error_code> fsync_folder(const std::filesystem::path& folder) {
  Fd dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(last_os_error());
  auto synced = fsync_retrying(dir.get());
  // Some file systems cannot sync a folder; the rename is then as durable as they make it.
  if (!synced && synced.error() != std::errc::invalid_argument) return synced;
  return {};
}

std::expected<void, std::error_code> write_temporary(int fd, std::string_view bytes,
                                                     std::optional<mode_t> keep_mode) {
  if (keep_mode && ::fchmod(fd, *keep_mode) != 0) return std::unexpected(last_os_error());
  if (auto written = write_all(fd, bytes); !written) return written;
  return fsync_retrying(fd);
}

FileReadError read_error_from_errno(int e) noexcept {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return FileReadError::not_found;
    case EACCES:
    case EPERM:
      return FileReadError::permission_denied;
    case ELOOP:  // O_NOFOLLOW met a symbolic link
    case ENXIO:  // a socket, or a device with nothing behind it
    case EISDIR:
      return FileReadError::not_regular_file;
    default:
      return FileReadError::io_error;
  }
}

bool is_valid_identifier(std::string_view identifier) noexcept {
  return !identifier.empty() && identifier != "." && identifier != ".." &&
         identifier.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool is_absolute_value(const std::optional<std::string>& value) noexcept {
  return value && value->starts_with('/');
}

// The home folder recorded for this user in the user database (/etc/passwd, NSS).
std::optional<std::string> home_from_user_database() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 4096;
  constexpr std::size_t max_size = 1 << 20;
  while (size <= max_size) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* result = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE) {
      size *= 2;
      continue;
    }
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr) return std::nullopt;
    if (result->pw_dir[0] != '/') return std::nullopt;
    return std::string(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> process_environment(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// "$<variable>/<identifier>", or "<home>/<home_folder>/<identifier>" when the variable holds no
// absolute path (relative values are ignored, as the XDG base directory rules ask).
std::expected<std::filesystem::path, AppDirError> user_dir(std::string_view identifier,
                                                           const EnvLookup& env,
                                                           std::string_view variable,
                                                           std::string_view home_folder) {
  if (!is_valid_identifier(identifier)) return std::unexpected(AppDirError::bad_identifier);
  if (const auto base = env(variable); is_absolute_value(base)) {
    return std::filesystem::path(*base) / identifier;
  }
  auto home = env("HOME");
  if (!is_absolute_value(home)) home = home_from_user_database();
  if (!home) return std::unexpected(AppDirError::no_home);
  return std::filesystem::path(*home) / home_folder / identifier;
}

}  // namespace

std::expected<void, std::error_code> atomic_replace(const std::filesystem::path& target,
                                                    std::string_view bytes) {
  const std::string target_name = target.filename().native();
  if (target_name.empty() || target_name == "." || target_name == "..") {
    return std::unexpected(os_error(EINVAL));
  }
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  // Keep a private file private: an existing regular target passes its permission bits on.
  std::optional<mode_t> keep_mode;
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    keep_mode = existing.st_mode & 0777;
  }

  auto created = create_temporary(folder, target_name);
  if (!created) return std::unexpected(created.error());
  const std::filesystem::path temporary = std::move(created->first);
  Fd fd(created->second);

  auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };

  if (auto written = write_temporary(fd.get(), bytes, keep_mode); !written) {
    return fail(written.error());
  }
  // After a successful fsync a close error means nothing lost, except on a few network file
  // systems; EINTR still closes the descriptor on Linux.
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(last_os_error());
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(last_os_error());
  return fsync_folder(folder);
}

std::string_view to_string(FileReadError error) noexcept {
  switch (error) {
    case FileReadError::not_found:
      return "file not found";
    case FileReadError::permission_denied:
      return "permission denied";
    case FileReadError::not_regular_file:
      return "not a regular file";
    case FileReadError::too_large:
      return "file too large";
    case FileReadError::io_error:
      return "input/output error";
  }
  return "unknown file read error";
}

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever. O_NOCTTY: a
  // terminal must not become our controlling terminal before fstat refuses it.
  Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(read_error_from_errno(errno));

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(read_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileReadError::not_regular_file);
  const auto reported = static_cast<std::uintmax_t>(std::max<off_t>(info.st_size, 0));
  if (reported > max_bytes) return std::unexpected(FileReadError::too_large);

  // The reported size is only a hint: the file may grow, and /proc files report 0. Read until
  // end of file, never holding more than max_bytes + 1 bytes.
  const std::size_t limit =
      max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
  std::string out;
  std::size_t filled = 0;
  out.resize(std::min(limit, static_cast<std::size_t>(reported) + 1));
  while (true) {
    if (filled == out.size()) {
      if (out.size() >= limit) return std::unexpected(FileReadError::too_large);
      const std::size_t grown =
          out.size() > limit / 2 ? limit : std::max<std::size_t>(out.size() * 2, 4096);
      out.resize(std::min(grown, limit));
    }
    const ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_error_from_errno(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_bytes) return std::unexpected(FileReadError::too_large);
  out.resize(filled);
  return out;
}

std::string_view to_string(AppDirError error) noexcept {
  switch (error) {
    case AppDirError::bad_identifier:
      return "application identifier is not a single folder name";
    case AppDirError::no_home:
      return "no home folder found";
  }
  return "unknown application folder error";
}

std::expected<std::filesystem::path, AppDirError> app_data_dir(std::string_view identifier) {
  return app_data_dir(identifier, process_environment);
}

std::expected<std::filesystem::path, AppDirError> app_data_dir(std::string_view identifier,
                                                               const EnvLookup& env) {
  return user_dir(identifier, env, "XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, AppDirError> app_cache_dir(std::string_view identifier) {
  return app_cache_dir(identifier, process_environment);
}

std::expected<std::filesystem::path, AppDirError> app_cache_dir(std::string_view identifier,
                                                                const EnvLookup& env) {
  return user_dir(identifier, env, "XDG_CACHE_HOME", ".cache");
}

std::expected<void, std::error_code> ensure_dir(const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected(os_error(ENOENT));

  // Walk up to the first entry that exists (iteratively: a hostile path may be very deep), then
  // create the missing ones top down.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path current = path;
  while (!current.empty()) {
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return std::unexpected(last_os_error());
    missing.push_back(current);
    std::filesystem::path parent = current.parent_path();
    if (parent == current) break;
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return std::unexpected(last_os_error());
    // Someone else made it meanwhile (or "a/b/" after "a/b"): fine if it is a folder. A link
    // to nothing exists without being a folder.
    struct stat info {};
    if (::stat(it->c_str(), &info) != 0) {
      return std::unexpected(errno == ENOENT ? os_error(ENOTDIR) : last_os_error());
    }
    if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error(ENOTDIR));
  }
  return {};
}

}  // namespace support
