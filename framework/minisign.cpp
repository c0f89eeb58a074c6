// Minisign keys and signatures with libsodium: Ed25519, and BLAKE2b-512 fed piece by piece for
// the prehashed form; the legacy form reads the file through a read-only memory map
// (framework/detail/package_read.hpp).
#include "framework/detail/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/detail/package_read.hpp"
#include "support/base64.hpp"
#include "support/unicode.hpp"

namespace framework {
namespace {

using Kind = MinisignError::Kind;

// libsodium's own start, once for the process; false when it cannot start.
bool sodium_started() {
  // A function-local static runs sodium_init once, even with several threads arriving together,
  // and keeps a failure for the whole process. The call answers 1 when the library was already
  // started, so anything from 0 up counts as success.
  static const bool started = sodium_init() >= 0;
  return started;
}

constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment:";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::string_view kKeyAlgorithm = "Ed";
// The two signature algorithms differ only in the case of the second letter, so they must be
// compared exactly.
constexpr std::string_view kPrehashedAlgorithm = "ED";  // Ed25519 over BLAKE2b-512 of the data
constexpr std::string_view kLegacyAlgorithm = "Ed";     // Ed25519 over the data itself
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = sizeof(MinisignPublicKey::key_id);
constexpr std::size_t kKeyLineBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES;

// libsodium takes these arrays as bare pointers and assumes their sizes, and copy_into copies as
// many bytes as the array holds, so a mismatch has to stop the build.
static_assert(sizeof(MinisignPublicKey::key) == crypto_sign_PUBLICKEYBYTES);
static_assert(sizeof(MinisignSignature::signature) == crypto_sign_BYTES);
static_assert(sizeof(MinisignSignature::global_signature) == crypto_sign_BYTES);

MinisignError invalid(std::string text) {
  return MinisignError{Kind::invalid, std::move(text)};
}

// The view borrows the vector's bytes, so the vector must outlive it and everything cut from it.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const unsigned char* as_bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Copies `from` into the array `to`; the caller has checked the length.
template <std::size_t N>
void copy_into(std::array<unsigned char, N>& to, std::string_view from) {
  // N comes from the array, not from the view: a shorter `from` would be read past its end.
  std::copy_n(as_bytes(from), N, to.begin());
}

// The lines of a minisign file: split at line feeds, a carriage return before one dropped, and a
// final line feed ending the last line rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb\n" gives "a" and "b", "a\n\n" gives "a" and an empty line, and empty text gives no
  // lines at all. The lines are views into `text`.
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
  // libsodium answers 0 for a signature that holds and -1 otherwise.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

}  // namespace

// --- Parsing -------------------------------------------------------------------------------------

std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key(
    std::string_view key_text) {
  // Base64 is undone twice: here for the key file as a whole, then for its second line, which
  // holds the key itself.
  auto file = support::base64_decode(key_text);
  if (!file) {
    return std::unexpected(
        MinisignError{Kind::base64, "the update public key is not valid Base64: " +
                                        std::string(support::to_text(file.error()))});
  }
  const auto lines = lines_of(as_text(*file));
  // The line count is tested before lines[0] is read, and it also guarantees the lines[1] used
  // below.
  if (!support::is_valid_utf8(as_text(*file)) || lines.size() != 2 ||
      !lines[0].starts_with(kUntrustedCommentPrefix)) {
    return std::unexpected(invalid("the update public key is not a minisign public key"));
  }
  auto line = support::base64_decode(lines[1]);
  // The exact length is settled first, so the fixed offsets below stay inside the decoded line.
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
  // Text that is not UTF-8 gets its own error kind here, while the public key reader reports it as
  // invalid.
  if (!support::is_valid_utf8(as_text(*file))) {
    return std::unexpected(MinisignError{Kind::not_text, "the package signature is not text"});
  }
  const auto lines = lines_of(as_text(*file));
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedCommentPrefix) ||
      !lines[2].starts_with(kTrustedCommentPrefix)) {
    return std::unexpected(invalid("the package signature is not a minisign signature"));
  }
  auto line = support::base64_decode(lines[1]);
  auto global = support::base64_decode(lines[3]);
  // The global signature is a bare 64 bytes, with no algorithm or key id in front.
  if (!line || line->size() != kSignatureLineBytes || !global ||
      global->size() != crypto_sign_BYTES) {
    return std::unexpected(invalid("the package signature is not a minisign signature"));
  }
  const std::string_view bytes = as_text(*line);
  MinisignSignature signature;
  // Taken as written: MinisignCheck::make refuses the algorithms it does not know.
  signature.algorithm = bytes.substr(0, kAlgorithmBytes);
  copy_into(signature.key_id, bytes.substr(kAlgorithmBytes, kKeyIdBytes));
  copy_into(signature.signature, bytes.substr(kAlgorithmBytes + kKeyIdBytes));
  // The prefix, including its space, is not part of what the global signature covers, so only the
  // rest is kept.
  signature.trusted_comment = lines[2].substr(kTrustedCommentPrefix.size());
  copy_into(signature.global_signature, as_text(*global));
  return signature;
}

// --- The check -----------------------------------------------------------------------------------

struct MinisignCheck::Prehash {
  // Exists only while a prehashed check is open. The methods below choose their path by whether it
  // is set.
  crypto_generichash_state state;
};

MinisignCheck::MinisignCheck(MinisignPublicKey key, MinisignSignature signature)
    : key_(key), signature_(std::move(signature)) {}
// Defaulted here, where Prehash is a complete type, because destroying the held state needs its
// full definition.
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
  // Comparing ids only gives a clearer error for a wrong key. Whether the key really made the
  // signature is settled in holds_over.
  if (signature->key_id != key->key_id) {
    return std::unexpected(invalid("the package was signed with another key"));
  }
  // Must come before the form is chosen, since whatever is not prehashed is handled as legacy from
  // there on.
  if (signature->algorithm != kPrehashedAlgorithm && signature->algorithm != kLegacyAlgorithm) {
    return std::unexpected(invalid("the package signature uses an unknown algorithm"));
  }
  MinisignCheck check(*key, std::move(*signature));
  // Read from the check's own copy, as `signature` has been moved from.
  check.prehashed_ = check.signature_.algorithm == kPrehashedAlgorithm;
  if (check.prehashed_) {
    check.prehash_ = std::make_unique<Prehash>();
    // Unkeyed, with the full 64-byte output. The length is part of BLAKE2b's parameters, so
    // holds_over must finalise with the same one.
    crypto_generichash_init(&check.prehash_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
  }
  return check;
}

void MinisignCheck::add(std::string_view bytes) {
  // Does nothing for the legacy form, which needs the data whole in finish or finish_with.
  if (prehash_) crypto_generichash_update(&prehash_->state, as_bytes(bytes), bytes.size());
}

std::expected<void, MinisignError> MinisignCheck::finish(const std::filesystem::path& file) {
  // The prehashed form judges the bytes given to add and does not open `file`.
  if (prehash_) return holds_over({});
  auto mapped = detail::MappedFile::map(file);
  if (!mapped) return std::unexpected(mapped.error());
  // The span points into the mapping, which `mapped` keeps alive until the answer is known.
  return holds_over(mapped->bytes());
}

std::expected<void, MinisignError> MinisignCheck::finish_with(std::string_view data) {
  // Serves both forms: the prehashed one uses what add hashes, the legacy one the span passed
  // below. Data given here must not have been added before.
  add(data);
  return holds_over({as_bytes(data), data.size()});
}

std::expected<void, MinisignError> MinisignCheck::holds_over(std::span<const unsigned char> data) {
  bool holds = false;
  if (prehash_) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> prehash{};
    crypto_generichash_final(&prehash_->state, prehash.data(), prehash.size());
    // A finalised hash state cannot be continued, so it is dropped and a prehashed check can be
    // finished only once.
    prehash_.reset();
    holds = ed25519_holds(signature_.signature, prehash, key_.key);
  } else {
    holds = ed25519_holds(signature_.signature, data, key_.key);
  }
  if (!holds) return std::unexpected(invalid("the package signature does not match the package"));
  // The global signature covers the 64 signature bytes followed by the trusted comment, which
  // binds the comment to this signature. A 20-byte comment makes an 84-byte message.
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
  // Made before the file is touched, so a malformed key or signature is refused without reading
  // the package.
  auto check = MinisignCheck::make(signature_text, public_key_text);
  if (!check) return std::unexpected(check.error());
  if (check->prehashed()) {
    auto read = detail::read_file_pieces(file, [&check](std::span<const char> piece) {
      check->add({piece.data(), piece.size()});
    });
    // Stops before finish, so a partly read file is reported as a read error and not as a
    // mismatch.
    if (!read) return std::unexpected(read.error());
  }
  // For the legacy form this is where the file is first opened; for the prehashed form only the
  // hash is left to judge.
  return check->finish(file);
}

}  // namespace framework
