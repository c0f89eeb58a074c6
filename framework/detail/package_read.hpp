// The minisign check's reading of a package file, per system (platform/posix/package_read.cpp,
// platform/win32/package_read.cpp): a regular file, a link as its last component refused, read
// piece by piece for the prehashed form or mapped whole, read-only, for the legacy form.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "framework/detail/minisign.hpp"

namespace framework::detail {

// Pieces in which a prehashed file is read, into a page-aligned buffer: the hash reads each piece
// right after the read copied it in, so the piece and the page-cache pages it came from should
// fit a core's own cache together, also where that is 256 KiB; and aligned, the hash's wide loads
// never straddle a cache line.
constexpr std::size_t kReadPieceBytes = 64 * 1024;
constexpr std::size_t kReadPieceAlignment = 4096;

// Hands the whole file to `each`, piece by piece, in order.
std::expected<void, MinisignError> read_file_pieces(
    const std::filesystem::path& file, const std::function<void(std::span<const char>)>& each);

// The whole file, mapped read-only for the length of one check.
class MappedFile {
 public:
  static std::expected<MappedFile, MinisignError> map(const std::filesystem::path& file);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();
  std::span<const unsigned char> bytes() const { return {data_, size_}; }

 private:
  MappedFile() = default;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace framework::detail
