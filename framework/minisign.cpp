// Minisign keys and signatures with libsodium: Ed25519, and BLAKE2b-512 fed piece by piece for
// the prehashed form; the legacy form reads the file through a read-only memory map.
#include "framework/detail/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "support/base64.hpp"
#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

namespace framework {
namespace {

using Kind = MinisignError::Kind;

// libsodium's own start, once for the process; false when it cannot start.
bool sodium_started() {
  static const bool started = sodium_init() >= 0;
  return started;
}

constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment:";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";  // Ed25519 over BLAKE2b-512 of the data
constexpr std::string_view kLegacyAlgorithm = "Ed";     // Ed25519 over the data itself
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = sizeof(MinisignPublicKey::key_id);
constexpr std::size_t kKeyLineBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES;
// Pieces in which a prehashed file is read, into a page-aligned buffer: the hash reads each piece
// right after the read copied it in, so the piece and the page-cache pages it came from should
// fit a core's own cache together, also where that is 256 KiB; and aligned, the hash's wide loads
// never straddle a cache line.
constexpr std::size_t kReadPieceBytes = 64 * 1024;
constexpr std::size_t kReadPieceAlignment = 4096;

static_assert(sizeof(MinisignPublicKey::key) == crypto_sign_PUBLICKEYBYTES);
static_assert(sizeof(MinisignSignature::signature) == crypto_sign_BYTES);
static_assert(sizeof(MinisignSignature::global_signature) == crypto_sign_BYTES);

MinisignError invalid(std::string text) {
  return MinisignError{Kind::invalid, std::move(text)};
}

MinisignError unreadable(std::string text, int error) {
  return MinisignError{Kind::unreadable, text + ": " + std::system_category().message(error)};
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const unsigned char* as_bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Copies `from` into the array `to`; the caller has checked the length.
template <std::size_t N>
void copy_into(std::array<unsigned char, N>& to, std::string_view from) {
  std::copy_n(as_bytes(from), N, to.begin());
}

// The lines of a minisign file: split at line feeds, a carriage return before one dropped, and a
// final line feed ending the last line rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_holds(const std::array<unsigned char, crypto_sign_BYTES>& signature,
                   std::span<const unsigned char> message,
                   const std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

// A regular file opened for reading, without following a link in its last component; the caller
// owns the descriptor.
std::expected<int, MinisignError> open_regular(const std::filesystem::path& file,
                                               std::uint64_t& size) {
  support::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) {
    return std::unexpected(unreadable("the package cannot be read", errno));
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(MinisignError{Kind::unreadable, "the package is not a file"});
  }
  size = static_cast<std::uint64_t>(status.st_size);
  return fd.release();
}

// The whole file, mapped read-only for the length of one check.
class MappedFile {
 public:
  static std::expected<MappedFile, MinisignError> map(const std::filesystem::path& file) {
    std::uint64_t size = 0;
    auto opened = open_regular(file, size);
    if (!opened) return std::unexpected(opened.error());
    const support::UniqueFd fd(*opened);
    MappedFile mapped;
    if (size == 0) return mapped;  // nothing to map; the message is empty
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) {
      return std::unexpected(unreadable("the package cannot be mapped", errno));
    }
    ::madvise(data, size, MADV_SEQUENTIAL);
    mapped.data_ = static_cast<const unsigned char*>(data);
    mapped.size_ = size;
    return mapped;
  }
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  std::span<const unsigned char> bytes() const { return {data_, size_}; }

 private:
  MappedFile() = default;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

// --- Parsing -------------------------------------------------------------------------------------

std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key(
    std::string_view key_text) {
  auto file = support::base64_decode(key_text);
  if (!file) {
    return std::unexpected(
        MinisignError{Kind::base64, "the update public key is not valid Base64: " +
                                        std::string(support::to_text(file.error()))});
  }
  const auto lines = lines_of(as_text(*file));
  if (!support::is_valid_utf8(as_text(*file)) || lines.size() != 2 ||
      !lines[0].starts_with(kUntrustedCommentPrefix)) {
    return std::unexpected(invalid("the update public key is not a minisign public key"));
  }
  auto line = support::base64_decode(lines[1]);
  if (!line || line->size() != kKeyLineBytes ||
      as_text(*line).substr(0, kAlgorithmBytes) != kKeyAlgorithm) {
    return std::unexpected(invalid("the update public key is not a minisign public key"));
  }
  const std::string_view bytes = as_text(*line);
  MinisignPublicKey key;
  copy_into(key.key_id, bytes.substr(kAlgorithmBytes, kKeyIdBytes));
  copy_into(key.key, bytes.substr(kAlgorithmBytes + kKeyIdBytes));
  return key;
}

std::expected<MinisignSignature, MinisignError> parse_minisign_signature(
    std::string_view signature_text) {
  auto file = support::base64_decode(signature_text);
  if (!file) {
    return std::unexpected(
        MinisignError{Kind::base64, "the package signature is not valid Base64: " +
                                        std::string(support::to_text(file.error()))});
  }
  if (!support::is_valid_utf8(as_text(*file))) {
    return std::unexpected(MinisignError{Kind::not_text, "the package signature is not text"});
  }
  const auto lines = lines_of(as_text(*file));
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedCommentPrefix) ||
      !lines[2].starts_with(kTrustedCommentPrefix)) {
    return std::unexpected(invalid("the package signature is not a minisign signature"));
  }
  auto line = support::base64_decode(lines[1]);
  auto global = support::base64_decode(lines[3]);
  if (!line || line->size() != kSignatureLineBytes || !global ||
      global->size() != crypto_sign_BYTES) {
    return std::unexpected(invalid("the package signature is not a minisign signature"));
  }
  const std::string_view bytes = as_text(*line);
  MinisignSignature signature;
  signature.algorithm = bytes.substr(0, kAlgorithmBytes);
  copy_into(signature.key_id, bytes.substr(kAlgorithmBytes, kKeyIdBytes));
  copy_into(signature.signature, bytes.substr(kAlgorithmBytes + kKeyIdBytes));
  signature.trusted_comment = lines[2].substr(kTrustedCommentPrefix.size());
  copy_into(signature.global_signature, as_text(*global));
  return signature;
}

// --- The check -----------------------------------------------------------------------------------

struct MinisignCheck::Prehash {
  crypto_generichash_state state;
};

MinisignCheck::MinisignCheck(MinisignPublicKey key, MinisignSignature signature)
    : key_(key), signature_(std::move(signature)) {}
MinisignCheck::MinisignCheck(MinisignCheck&&) noexcept = default;
MinisignCheck& MinisignCheck::operator=(MinisignCheck&&) noexcept = default;
MinisignCheck::~MinisignCheck() = default;

std::expected<MinisignCheck, MinisignError> MinisignCheck::make(std::string_view signature_text,
                                                                std::string_view public_key_text) {
  if (!sodium_started()) {
    return std::unexpected(MinisignError{Kind::unavailable, "the signature library cannot start"});
  }
  auto key = parse_minisign_public_key(public_key_text);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_minisign_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  if (signature->key_id != key->key_id) {
    return std::unexpected(invalid("the package was signed with another key"));
  }
  if (signature->algorithm != kPrehashedAlgorithm && signature->algorithm != kLegacyAlgorithm) {
    return std::unexpected(invalid("the package signature uses an unknown algorithm"));
  }
  MinisignCheck check(*key, std::move(*signature));
  check.prehashed_ = check.signature_.algorithm == kPrehashedAlgorithm;
  if (check.prehashed_) {
    check.prehash_ = std::make_unique<Prehash>();
    crypto_generichash_init(&check.prehash_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
  }
  return check;
}

void MinisignCheck::add(std::string_view bytes) {
  if (prehash_) crypto_generichash_update(&prehash_->state, as_bytes(bytes), bytes.size());
}

std::expected<void, MinisignError> MinisignCheck::finish(const std::filesystem::path& file) {
  if (prehash_) return holds_over({});
  auto mapped = MappedFile::map(file);
  if (!mapped) return std::unexpected(mapped.error());
  return holds_over(mapped->bytes());
}

std::expected<void, MinisignError> MinisignCheck::finish_with(std::string_view data) {
  add(data);
  return holds_over({as_bytes(data), data.size()});
}

std::expected<void, MinisignError> MinisignCheck::holds_over(std::span<const unsigned char> data) {
  bool holds = false;
  if (prehash_) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> prehash{};
    crypto_generichash_final(&prehash_->state, prehash.data(), prehash.size());
    prehash_.reset();
    holds = ed25519_holds(signature_.signature, prehash, key_.key);
  } else {
    holds = ed25519_holds(signature_.signature, data, key_.key);
  }
  if (!holds) return std::unexpected(invalid("the package signature does not match the package"));
  std::vector<unsigned char> signed_comment(signature_.signature.begin(),
                                            signature_.signature.end());
  signed_comment.insert(signed_comment.end(), signature_.trusted_comment.begin(),
                        signature_.trusted_comment.end());
  if (!ed25519_holds(signature_.global_signature, signed_comment, key_.key)) {
    return std::unexpected(invalid("the signature's trusted comment does not match"));
  }
  return {};
}

std::expected<void, MinisignError> verify_minisign_file(const std::filesystem::path& file,
                                                        std::string_view signature_text,
                                                        std::string_view public_key_text) {
  auto check = MinisignCheck::make(signature_text, public_key_text);
  if (!check) return std::unexpected(check.error());
  if (check->prehashed()) {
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
      check->add({piece->bytes, static_cast<std::size_t>(got)});
    }
  }
  return check->finish(file);
}

}  // namespace framework
