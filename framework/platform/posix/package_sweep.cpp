// The sweep of stale package folders on POSIX systems: entries of the temporary folder judged
// without following a link, and removed through descriptors of the folders they are in.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <system_error>

#include "framework/detail/package_sweep.hpp"
#include "support/unique_fd.hpp"

namespace framework::detail {
namespace {

using support::UniqueFd;

struct FolderCloser {
  void operator()(DIR* folder) const noexcept { ::closedir(folder); }
};
using FolderStream = std::unique_ptr<DIR, FolderCloser>;

// A stream over the folder open at `fd`, which stays open and owned by the caller.
FolderStream stream_of(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  FolderStream stream(::fdopendir(copy));
  if (!stream) ::close(copy);
  return stream;
}

bool is_dot_or_dot_dot(std::string_view name) noexcept {
  return name == "." || name == "..";
}

bool same_file(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes everything in the folder open at `fd`: links and files by name, folders (opened without
// following a link) after what is in them. False when anything stays.
bool empty_folder(int fd, int depth) {
  FolderStream stream = stream_of(fd);
  if (!stream) return false;
  bool emptied = true;
  while (const dirent* entry = ::readdir(stream.get())) {
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      emptied = false;
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      emptied = ::unlinkat(fd, entry->d_name, 0) == 0 && emptied;
      continue;
    }
    UniqueFd inner(
        depth > 0 ? ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                  : -1);
    emptied = inner.get() >= 0 && empty_folder(inner.get(), depth - 1) &&
              ::unlinkat(fd, entry->d_name, AT_REMOVEDIR) == 0 && emptied;
  }
  return emptied;
}

std::chrono::system_clock::time_point modified(const struct stat& info) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Whether the entry `name` of the folder open at `fd` is a package folder of this user that no
// run or installer can still need. Judged by what the name is itself, never by a link's target.
bool is_stale_package_folder(int fd, const char* name, std::chrono::system_clock::time_point now,
                             struct stat& info) {
  if (!is_package_folder_name(name)) return false;
  if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700 &&
         now - modified(info) >= kPackageFolderLifetime;
}

}  // namespace

std::size_t remove_stale_package_folders(const std::filesystem::path& temp_folder,
                                         std::chrono::system_clock::time_point now) {
  // The temporary folder itself is wherever $TMPDIR leads, as for mkdtemp; below it nothing is
  // followed.
  UniqueFd folder(::open(temp_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return 0;
  FolderStream stream = stream_of(folder.get());
  if (!stream) return 0;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(stream.get())) {
    struct stat judged {};
    if (!is_stale_package_folder(folder.get(), entry->d_name, now, judged)) continue;
    UniqueFd package(
        ::openat(folder.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    // Only the folder that was judged: not one put in its place since.
    if (package.get() < 0 || ::fstat(package.get(), &opened) != 0 || !same_file(judged, opened))
      continue;
    if (empty_folder(package.get(), kPackageFolderMaxDepth) &&
        ::unlinkat(folder.get(), entry->d_name, AT_REMOVEDIR) == 0)
      ++removed;
  }
  return removed;
}

bool remove_package_folder(const std::filesystem::path& folder) {
  // Removes a link itself, never what it points to.
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return !error;
}

}  // namespace framework::detail
