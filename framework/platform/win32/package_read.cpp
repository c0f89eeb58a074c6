// Reading a package file on Windows: opened without following a reparse point, sharing reads only
// (nothing changes it while it is checked), read sequentially or mapped with a read-only view.
#include "framework/detail/package_read.hpp"

#include <windows.h>

#include <memory>
#include <utility>

#include "support/text_win32.hpp"

namespace framework::detail {
namespace {

MinisignError unreadable(const std::string& text, DWORD error) {
  return MinisignError{MinisignError::Kind::unreadable,
                       text + ": " + support::windows_error_text(error)};
}

// unique_ptr skips this call only for a null handle, so INVALID_HANDLE_VALUE must be ruled out
// before a handle is wrapped.
struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Sets `size` only on success. While the returned handle is open, no one else can open the file
// for writing or deletion.
std::expected<UniqueHandle, MinisignError> open_regular(const std::filesystem::path& file,
                                                        std::uint64_t& size) {
  // Backup semantics let a folder open and the reparse flag opens a link itself, so both reach the
  // attribute check below instead of failing here or being followed.
  HANDLE handle = CreateFileW(
      file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(unreadable("the package cannot be read", GetLastError()));
  }
  UniqueHandle owned(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return std::unexpected(
        MinisignError{MinisignError::Kind::unreadable, "the package is not a file"});
  }
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // give 4294967301.
  size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return owned;
}

}  // namespace

// One buffer is refilled for each piece, so `each` must not keep its span after returning. A read
// can fail after earlier pieces were delivered, so their result counts only if this succeeds. An
// empty file succeeds without a call.
std::expected<void, MinisignError> read_file_pieces(
    const std::filesystem::path& file, const std::function<void(std::span<const char>)>& each) {
  std::uint64_t size = 0;
  auto opened = open_regular(file, size);
  if (!opened) return std::unexpected(opened.error());
  struct AlignedPiece {
    alignas(kReadPieceAlignment) char bytes[kReadPieceBytes];
  };
  const auto piece = std::make_unique<AlignedPiece>();
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(opened->get(), piece->bytes, kReadPieceBytes, &got, nullptr)) {
      return std::unexpected(unreadable("the package cannot be read", GetLastError()));
    }
    // A successful read of zero bytes is the end of the file; a short piece before it is passed on
    // with its own length.
    if (got == 0) break;
    each({piece->bytes, got});
  }
  return {};
}

std::expected<MappedFile, MinisignError> MappedFile::map(const std::filesystem::path& file) {
  std::uint64_t size = 0;
  auto opened = open_regular(file, size);
  if (!opened) return std::unexpected(opened.error());
  MappedFile mapped;
  if (size == 0) return mapped;  // nothing to map (Windows cannot map an empty file)
  const UniqueHandle mapping(
      CreateFileMappingW(opened->get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  // The view keeps the mapping alive after its handle is closed.
  void* data = mapping ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr;
  // Reached by a failure of either call: without a mapping the view is not tried, so the error is
  // still that of CreateFileMappingW.
  if (data == nullptr) {
    return std::unexpected(unreadable("the package cannot be mapped", GetLastError()));
  }
  mapped.data_ = static_cast<const unsigned char*>(data);
  mapped.size_ = size;
  return mapped;
}

// The source is left with null, so that only one object unmaps the view.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
}

}  // namespace framework::detail
