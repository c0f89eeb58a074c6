// The private package file on POSIX systems: made exclusively in a fresh 0700 folder, written
// frame by frame, closed, and removed with its folder when the last owner of the downloaded
// package goes.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "framework/detail/package_file.hpp"
#include "framework/detail/package_sweep.hpp"

namespace framework::detail {
namespace {

UpdateComponentError write_failure(const std::string& what, int error) {
  return UpdateComponentError{UpdateComponentError::Kind::other, std::nullopt,
                              what + ": " + std::system_category().message(error)};
}

}  // namespace

struct PackageFile::Handle {
  int fd;  // -1 once closed
};

PackageFile::PackageFile(std::filesystem::path folder, std::unique_ptr<Handle> handle)
    : folder_(std::move(folder)), file_(folder_ / kFileName), handle_(std::move(handle)) {}

PackageFile::~PackageFile() {
  if (handle_->fd >= 0) ::close(handle_->fd);
  if (kept_) return;
  remove_package_folder(folder_);
}

std::expected<std::unique_ptr<PackageFile>, UpdateComponentError> PackageFile::create() {
  std::error_code error;
  std::string folder =
      (std::filesystem::temp_directory_path(error) / (std::string(kFolderPrefix) + "XXXXXX"))
          .string();
  if (error) {
    return std::unexpected(write_failure("no folder for the update package", error.value()));
  }
  if (::mkdtemp(folder.data()) == nullptr) {
    return std::unexpected(write_failure("cannot make a folder for the update package", errno));
  }
  const std::filesystem::path file = std::filesystem::path(folder) / kFileName;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  const int open_error = errno;
  // From here the folder (and the file, once made) goes with the object.
  auto package = std::unique_ptr<PackageFile>(
      new PackageFile(folder, std::make_unique<Handle>(Handle{fd})));
  if (fd < 0) {
    return std::unexpected(write_failure("cannot create the update package file", open_error));
  }
  // The creation mode passes through the umask; the owner must be able to run the file.
  if (::fchmod(fd, 0700) != 0) {
    return std::unexpected(write_failure("cannot make the update package file runnable", errno));
  }
  return package;
}

void PackageFile::mark_installer_start() const {
  // Not a reason to hold the installer back: a folder whose time stays is only swept sooner.
  (void)::utimensat(AT_FDCWD, folder_.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

std::expected<void, UpdateComponentError> PackageFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(handle_->fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error cannot go on either.
    if (written <= 0) {
      return std::unexpected(write_failure("cannot write the update package to " + folder_.string(),
                                           written < 0 ? errno : EIO));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    size_ += static_cast<std::uint64_t>(written);
  }
  return {};
}

// Not flushed to disk: the file lives only as long as this run keeps the package, and install
// reads it back and checks its signature again before starting it, so a lost or damaged write is
// refused there rather than run.
std::expected<void, UpdateComponentError> PackageFile::close() {
  if (::close(std::exchange(handle_->fd, -1)) != 0) {
    return std::unexpected(
        write_failure("cannot write the update package to " + folder_.string(), errno));
  }
  return {};
}

}  // namespace framework::detail
