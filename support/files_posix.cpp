// The file layer on POSIX systems: replacement through a temporary file, bounded regular-file
// reads and appends, the XDG application-data and cache folders.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/files_common.hpp"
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

// Creates the temporary file beside the target, trying fresh names on a collision.
std::expected<std::pair<std::filesystem::path, int>, ReplaceError> create_temporary(
    const std::filesystem::path& folder, std::string_view target_name,
    const ReplaceOptions& options) {
  int fd = -1;
  auto path = detail::claim_temporary_name(
      folder, target_name, options,
      [&fd](const std::filesystem::path& candidate) -> std::expected<void, std::error_code> {
        fd = open_retrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           0666);
        if (fd < 0) return std::unexpected(last_os_error());
        return {};
      });
  if (!path) return std::unexpected(path.error());
  return std::pair{std::move(*path), fd};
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

// Closes a folder stream opened with opendir.
struct FolderCloser {
  void operator()(DIR* folder) const noexcept { ::closedir(folder); }
};

FileError file_error_from_errno(int e) noexcept {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return FileError::not_found;
    case EACCES:
    case EPERM:
      return FileError::permission_denied;
    case ELOOP:  // O_NOFOLLOW met a symbolic link
    case ENXIO:  // a socket, a FIFO without a reader, or a device with nothing behind it
    case EISDIR:
      return FileError::not_regular_file;
    default:
      return FileError::io_error;
  }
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
  if (!detail::is_valid_identifier(identifier, "/"))
    return std::unexpected(AppDirError::bad_identifier);
  if (const auto base = env(variable); is_absolute_value(base)) {
    return std::filesystem::path(*base) / identifier;
  }
  auto home = env("HOME");
  if (!is_absolute_value(home)) home = home_from_user_database();
  if (!home) return std::unexpected(AppDirError::no_home);
  return std::filesystem::path(*home) / home_folder / identifier;
}

}  // namespace

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                               std::string_view bytes,
                                               const ReplaceOptions& options) {
  const std::string target_name = target.filename().native();
  if (target_name.empty() || target_name == "." || target_name == "..") {
    return std::unexpected(ReplaceError{ReplaceStep::create_temporary, os_error(EINVAL), target});
  }
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  // Keep a private file private: an existing regular target passes its permission bits on.
  std::optional<mode_t> keep_mode;
  struct stat existing {};
  if (options.keep_permissions && ::lstat(target.c_str(), &existing) == 0 &&
      S_ISREG(existing.st_mode)) {
    // Never a file its owner cannot read back: a target of mode 000 would otherwise pass that on,
    // and the next start would find its settings unreadable.
    keep_mode = (existing.st_mode & 0777) | S_IRUSR | S_IWUSR;
  }

  auto created = create_temporary(folder, target_name, options);
  if (!created) return std::unexpected(created.error());
  const std::filesystem::path temporary = std::move(created->first);
  Fd fd(created->second);

  auto fail = [&](ReplaceStep step, std::error_code error) -> std::expected<void, ReplaceError> {
    ::unlink(temporary.c_str());
    return std::unexpected(ReplaceError{step, error, temporary});
  };

  if (auto written = write_temporary(fd.get(), bytes, keep_mode); !written) {
    return fail(ReplaceStep::write, written.error());
  }
  // After a successful fsync a close error means nothing lost, except on a few network file
  // systems; EINTR still closes the descriptor on Linux.
  if (::close(fd.release()) != 0 && errno != EINTR) {
    return fail(ReplaceStep::write, last_os_error());
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return fail(ReplaceStep::rename, last_os_error());
  }
  if (!options.sync_folder) return {};
  if (auto synced = fsync_folder(folder); !synced) {
    return std::unexpected(ReplaceError{ReplaceStep::sync_folder, synced.error(), temporary});
  }
  return {};
}

std::expected<std::size_t, std::error_code> remove_stale_temporaries(
    const std::filesystem::path& folder, const TemporaryNameTest& is_temporary) {
  std::unique_ptr<DIR, FolderCloser> stream(::opendir(folder.c_str()));
  if (!stream) {
    if (errno == ENOENT) return 0;
    return std::unexpected(last_os_error());
  }
  // Every look, removal and move goes through the opened folder, so a link swapped in for the
  // folder meanwhile leads nowhere else.
  const int folder_fd = ::dirfd(stream.get());
  const uid_t owner = ::geteuid();
  std::vector<detail::FolderEntry> entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(last_os_error());
      break;
    }
    struct stat info {};
    const bool own_regular_file =
        ::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == owner;
    entries.push_back({entry->d_name, entry->d_name, own_regular_file});
  }
  // Should an entry have been replaced since the look, unlinkat still removes only the name (and
  // refuses a folder), and linkat gives the name's file a second name: nothing a link points to
  // is touched.
  return detail::sweep_folder(
      entries, is_temporary,
      {.remove =
           [folder_fd](const std::filesystem::path& name) {
             return ::unlinkat(folder_fd, name.c_str(), 0) == 0;
           },
       .move_to_unused_name =
           [folder_fd](const std::filesystem::path& from, const std::filesystem::path& to) {
             // linkat never gives a name that something has; the old name goes once the new one
             // holds the file (should it stay, it is beside its file: the next start removes it).
             if (::linkat(folder_fd, from.c_str(), folder_fd, to.c_str(), 0) != 0) return false;
             (void)::unlinkat(folder_fd, from.c_str(), 0);
             return true;
           }});
}

std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<std::string, FileError> read_regular_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever. O_NOCTTY: a
  // terminal must not become our controlling terminal before fstat refuses it.
  Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(file_error_from_errno(errno));

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(file_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileError::not_regular_file);
  const auto reported = static_cast<std::uintmax_t>(std::max<off_t>(info.st_size, 0));
  return detail::read_bounded(
      reported, max_bytes,
      [&fd](char* buffer, std::size_t size) -> std::expected<std::size_t, FileError> {
        for (;;) {
          const ssize_t n = ::read(fd.get(), buffer, size);
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) return std::unexpected(file_error_from_errno(errno));
        }
      });
}

std::expected<std::optional<std::uintmax_t>, FileError> regular_file_size(
    const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(file_error_from_errno(errno));
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileError::not_regular_file);
  return static_cast<std::uintmax_t>(info.st_size);
}

std::expected<std::size_t, std::error_code> write_once(int fd, std::string_view bytes) {
  for (;;) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

std::expected<void, FileError> append_line_to_regular_file(const std::filesystem::path& path,
                                                           std::string_view line,
                                                           const WriteOnce& write) {
  // O_NOFOLLOW and O_NONBLOCK, then fstat: whatever appeared at the path since a caller looked,
  // only a regular file is written to, and a FIFO never holds the caller up. Readable, to look at
  // the last byte.
  Fd fd(open_retrying(path.c_str(),
                      O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                      0666));
  if (fd.get() < 0) return std::unexpected(file_error_from_errno(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(file_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileError::not_regular_file);

  std::string own_line;
  if (char last = '\n';
      info.st_size > 0 && ::pread(fd.get(), &last, 1, info.st_size - 1) == 1 && last != '\n') {
    own_line.reserve(line.size() + 1);
    own_line += '\n';
    own_line += line;
    line = own_line;
  }
  // One write: another process appending meanwhile lands before or after the line, never in it.
  const auto written = write(fd.get(), line);
  if (!written || *written != line.size()) {
    // With O_APPEND the offset is now the end of what this write put there. Should the cut fail,
    // the next line begins with a line feed (above).
    const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
    if (written && *written > 0 && end >= static_cast<off_t>(*written))
      (void)::ftruncate(fd.get(), end - static_cast<off_t>(*written));
    return std::unexpected(FileError::io_error);
  }
  if (::close(fd.release()) != 0 && errno != EINTR) return std::unexpected(FileError::io_error);
  return {};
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
