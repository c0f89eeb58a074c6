// Reading a package file on POSIX systems: opened with O_NOFOLLOW, read with a sequential hint or
// mapped with mmap.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "framework/detail/package_read.hpp"
#include "support/unique_fd.hpp"

namespace framework::detail {
namespace {

MinisignError unreadable(const std::string& text, int error) {
  return MinisignError{MinisignError::Kind::unreadable,
                       text + ": " + std::system_category().message(error)};
}

// A regular file opened for reading, without following a link in its last component; the caller
// owns the descriptor.
std::expected<int, MinisignError> open_regular(const std::filesystem::path& file,
                                               std::uint64_t& size) {
  support::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  // When open fails, the short circuit skips fstat, so errno still holds the error from open.
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) {
    return std::unexpected(unreadable("the package cannot be read", errno));
  }
  // The type comes from the open descriptor rather than the path, so the file checked here is the
  // one later read or mapped.
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(
        MinisignError{MinisignError::Kind::unreadable, "the package is not a file"});
  }
  // Written only on success; on an error return the caller's value stays as it was.
  size = static_cast<std::uint64_t>(status.st_size);
  return fd.release();
}

}  // namespace

// Passes the file to `each` in order, reusing one buffer, so a span holds its bytes only until the
// call returns. An empty file gives no call, and a read error can come after earlier pieces were
// already delivered.
std::expected<void, MinisignError> read_file_pieces(
    const std::filesystem::path& file, const std::function<void(std::span<const char>)>& each) {
  std::uint64_t size = 0;
  auto opened = open_regular(file, size);
  if (!opened) return std::unexpected(opened.error());
  const support::UniqueFd fd(*opened);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  struct AlignedPiece {
    alignas(kReadPieceAlignment) char bytes[kReadPieceBytes];
  };
  const auto piece = std::make_unique<AlignedPiece>();
  for (;;) {
    const ssize_t got = ::read(fd.get(), piece->bytes, kReadPieceBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(unreadable("the package cannot be read", errno));
    if (got == 0) break;
    // A read may return fewer bytes than asked, so the span covers `got` bytes, not the whole
    // buffer.
    each({piece->bytes, static_cast<std::size_t>(got)});
  }
  return {};
}

std::expected<MappedFile, MinisignError> MappedFile::map(const std::filesystem::path& file) {
  std::uint64_t size = 0;
  auto opened = open_regular(file, size);
  if (!opened) return std::unexpected(opened.error());
  const support::UniqueFd fd(*opened);
  MappedFile mapped;
  if (size == 0) return mapped;  // nothing to map; the message is empty
  // The mapping stays valid after `fd` closes on return. A zero length would fail with EINVAL,
  // hence the earlier return.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (data == MAP_FAILED) {
    return std::unexpected(unreadable("the package cannot be mapped", errno));
  }
  ::madvise(data, size, MADV_SEQUENTIAL);
  // Set only once mmap has succeeded: MAP_FAILED is not null, so the destructor would try to unmap
  // it.
  mapped.data_ = static_cast<const unsigned char*>(data);
  mapped.size_ = size;
  return mapped;
}

// Leaves the source null and empty, so that only one destructor unmaps the region.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
}

}  // namespace framework::detail
