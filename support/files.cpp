// The file layer's platform-independent part: temporary and backup names, the drawing of names,
// the start-up sweep's choices, error texts, the bounded read loop. The system calls are in
// files_posix.cpp and files_win32.cpp.
#include "support/files.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <vector>

#include "support/files_common.hpp"
#include "support/os_random.hpp"
#include "support/paths.hpp"

namespace support {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::size_t kTemporaryRandomBytes = 8;
// With the cut at 200 the longest name drawn is 1 + 200 + 1 + 16 + 4 = 222 bytes.
constexpr std::size_t kTemporaryTargetNameMax = 200;
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kBackupSuffix = ".backup";
// The longest target name whose backup's name ("." name ".backup") stays within 255 characters.
constexpr std::size_t kBackupTargetNameMax = 255 - 1 - kBackupSuffix.size();

using NativeName = std::filesystem::path::string_type;

// Text of ASCII characters in the system's own string type.
NativeName native(std::string_view ascii) {
  // Each character is converted on its own, which is right for ASCII only: where the system's
  // strings are wide, a UTF-8 sequence would come out as several unrelated units.
  return NativeName(ascii.begin(), ascii.end());
}

// Whether `name` is a single file name that a backup's name can hold.
bool is_backed_up_name(const NativeName& name) {
  return !name.empty() && name.size() <= kBackupTargetNameMax && name != native(".") &&
         name != native("..");
}

}  // namespace

namespace detail {

bool is_valid_identifier(std::string_view identifier, std::string_view separators) noexcept {
  return !identifier.empty() && identifier != "." && identifier != ".." &&
         identifier.find('\0') == std::string_view::npos &&
         identifier.find_first_of(separators) == std::string_view::npos;
}

std::expected<std::filesystem::path, ReplaceError> claim_temporary_name(
    const std::filesystem::path& folder, std::string_view target_name,
    const ReplaceOptions& options, const NameClaim& claim) {
  // Starts as the folder and becomes each candidate in turn, so an error names the last path
  // tried, or the folder when the very first draw fails.
  std::filesystem::path path = folder;
  // Set beforehand so that a max_names of 0, which skips the loop, also answers file_exists.
  std::error_code taken = std::make_error_code(std::errc::file_exists);
  for (std::size_t i = 0; i < options.max_names; ++i) {
    auto name = options.temporary_name(target_name);
    if (!name)
      return std::unexpected(ReplaceError{ReplaceStep::create_temporary, name.error(), path});
    path = folder / path_from_utf8(*name);
    auto claimed = claim(path);
    if (claimed) return path;
    // Only a collision is worth another name; any other refusal, such as a missing folder, ends
    // the search at once.
    if (claimed.error() != std::errc::file_exists) {
      return std::unexpected(ReplaceError{ReplaceStep::create_temporary, claimed.error(), path});
    }
    taken = claimed.error();
  }
  return std::unexpected(ReplaceError{ReplaceStep::create_temporary, taken, path});
}

std::size_t sweep_folder(const std::vector<FolderEntry>& entries,
                         const TemporaryNameTest& is_temporary, const SweepSteps& steps) {
  // Filled before the first step and not updated afterwards, so the order of the listing does not
  // matter. With ".a.backup" and "..a.backup.backup" but no "a", the first is moved to "a" and the
  // second is removed, because the file it backs up was listed.
  std::set<NativeName> names;
  for (const auto& entry : entries) names.insert(entry.name.native());
  std::size_t settled = 0;
  for (const auto& entry : entries) {
    if (!entry.own_regular_file) continue;
    bool done = false;
    // The backup test comes before the caller's, so a broad is_temporary cannot get a backup
    // removed whose file is missing.
    if (const auto file = backed_up_file(entry.name)) {
      done = names.contains(file->native()) ? steps.remove(entry.name)
                                            : steps.move_to_unused_name(entry.name, *file);
    } else if (is_temporary(entry.utf8_name)) {
      done = steps.remove(entry.name);
    }
    if (done) ++settled;
  }
  return settled;
}

std::expected<std::string, FileError> read_bounded(std::uintmax_t reported, std::size_t max_bytes,
                                                   const ReadSome& read) {
  if (reported > max_bytes) return std::unexpected(FileError::too_large);
  // The reported size is only a hint: the file may grow, and /proc files report 0. Read until
  // end of file, never holding more than max_bytes + 1 bytes.
  const std::size_t limit =
      max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
  std::string out;
  std::size_t filled = 0;
  // The spare byte lets a correct hint finish without growing: for 100 reported bytes the buffer
  // has 101, and the read after the 100th byte finds the end of the file.
  out.resize(std::min(limit, static_cast<std::size_t>(reported) + 1));
  while (true) {
    if (filled == out.size()) {
      if (out.size() >= limit) return std::unexpected(FileError::too_large);
      // Comparing with half the limit first keeps the doubling from overflowing. A file reported
      // as 0 starts with 1 byte and grows to 4096, or to the limit if that is smaller.
      const std::size_t grown =
          out.size() > limit / 2 ? limit : std::max<std::size_t>(out.size() * 2, 4096);
      out.resize(std::min(grown, limit));
    }
    const auto n = read(out.data() + filled, out.size() - filled);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  if (filled > max_bytes) return std::unexpected(FileError::too_large);
  out.resize(filled);
  return out;
}

}  // namespace detail

std::expected<std::string, std::error_code> hidden_temporary_name(std::string_view target_name) {
  std::array<unsigned char, kTemporaryRandomBytes> random{};
  if (auto filled = fill_os_random(random); !filled) return std::unexpected(filled.error());
  std::string name = ".";
  name += target_name.substr(0, kTemporaryTargetNameMax);
  name += '.';
  for (const unsigned char byte : random) {
    // High half first: the byte 0xa7 becomes "a7".
    name += kHexDigits[byte >> 4];
    name += kHexDigits[byte & 0x0f];
  }
  name += kTemporarySuffix;
  return name;
}

bool is_hidden_temporary_name(std::string_view name) noexcept {
  // ".<1 to 200 characters of the target's name>.<16 hex digits>.tmp"
  constexpr std::size_t digits = 2 * kTemporaryRandomBytes;
  if (!name.starts_with('.') || !name.ends_with(kTemporarySuffix)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kTemporarySuffix.size());
  if (name.size() < digits + 2) return false;
  // Taken from the end, because the target's name may contain dots itself:
  // ".a.b.0123456789abcdef.tmp" still leaves "a.b".
  const std::string_view random = name.substr(name.size() - digits);
  if (random.find_first_not_of(kHexDigits) != std::string_view::npos) return false;
  name.remove_suffix(digits);
  if (!name.ends_with('.')) return false;
  name.remove_suffix(1);
  return !name.empty() && name.size() <= kTemporaryTargetNameMax;
}

std::optional<std::filesystem::path> backup_path(const std::filesystem::path& target) {
  const NativeName name = target.filename().native();
  if (!is_backed_up_name(name)) return std::nullopt;
  return target.parent_path() / (native(".") + name + native(kBackupSuffix));
}

std::optional<std::filesystem::path> backed_up_file(const std::filesystem::path& path) {
  const NativeName name = path.filename().native();
  const NativeName suffix = native(kBackupSuffix);
  // At least one character must remain between the dot and the suffix, so the shortest name
  // accepted has 9 characters, as ".a.backup" does.
  if (name.size() <= 1 + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  NativeName file = name.substr(1, name.size() - 1 - suffix.size());
  // The same test as in backup_path, so the two functions stay each other's inverse: "...backup"
  // would lead to "." and is refused.
  if (!is_backed_up_name(file)) return std::nullopt;
  return path.parent_path() / file;
}

std::expected<std::string, std::error_code> random_characters(std::string_view alphabet,
                                                              std::size_t count) {
  std::vector<unsigned char> random(count);
  if (auto filled = fill_os_random(random); !filled) return std::unexpected(filled.error());
  std::string text;
  text.reserve(count);
  // The alphabet must not be empty, since the remainder by zero is undefined. When its size
  // divides 256, as 16 or 64 do, each character stands for equally many byte values.
  for (const unsigned char byte : random) text += alphabet[byte % alphabet.size()];
  return text;
}

std::expected<void, std::error_code> atomic_replace(const std::filesystem::path& target,
                                                    std::string_view bytes) {
  // The step is dropped from the answer, so a caller cannot tell a failed folder sync, which comes
  // after the rename, from a failure that left the target as it was.
  auto replaced = replace_file(target, bytes);
  if (!replaced) return std::unexpected(replaced.error().error);
  return {};
}

// The views returned point at string literals and stay valid for the whole run.
std::string_view to_string(FileError error) noexcept {
  switch (error) {
    case FileError::not_found:
      return "file not found";
    case FileError::permission_denied:
      return "permission denied";
    case FileError::not_regular_file:
      return "not a regular file";
    case FileError::too_large:
      return "file too large";
    case FileError::io_error:
      return "input/output error";
  }
  // Reached only by a value that is none of the enumerators. Without a default case above,
  // compilers can warn when a new enumerator has no text.
  return "unknown file error";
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

}  // namespace support
