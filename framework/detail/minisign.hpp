// Minisign public keys and signature files, and the check of a signature over a file that is read
// as a stream ("ED": Ed25519 over the BLAKE2b-512 hash of the file) or mapped read-only (the legacy
// "Ed": Ed25519 over the file itself), so that a package is never copied into memory to be checked.
//
//   auto check = MinisignCheck::make(signature_text, public_key_text);  // both Base64 of the files
//   if (check->prehashed()) for (each piece of the file, in order) check->add(piece);
//   auto verified = check->finish(file);  // the prehash ("ED") or the mapped file ("Ed")
//
// or, for a file that is already complete, verify_minisign_file(file, signature_text, key_text);
// finish_with(data) checks data held in memory instead. Internal to framework/ (the update
// component) and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace framework {

struct MinisignError {
  enum class Kind : std::uint8_t {
    base64,       // the signature or the key is not valid Base64
    not_text,     // the decoded signature is not valid UTF-8 text
    invalid,      // a malformed key or signature, another key, or a signature that does not hold
    unreadable,   // the file cannot be opened, read or mapped, or is not a regular file
    unavailable,  // the signature library cannot start: no check can be made
  };
  Kind kind = Kind::invalid;
  std::string text;
};

// The second line of a public-key file: "Ed", the key id and the Ed25519 public key.
struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// A signature file: its algorithm ("ED" or "Ed"), key id and signature, the trusted comment, and
// the global signature over the signature followed by the trusted comment.
struct MinisignSignature {
  std::string algorithm;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// `key_text` is the Base64 text of a whole public-key file (two lines).
std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key(
    std::string_view key_text);
// `signature_text` is the Base64 text of a whole signature file (four lines). An algorithm other
// than "ED" and "Ed" parses; the check refuses it.
std::expected<MinisignSignature, MinisignError> parse_minisign_signature(
    std::string_view signature_text);

// The check of one signature over one file.
class MinisignCheck {
 public:
  MinisignCheck(MinisignCheck&&) noexcept;
  MinisignCheck& operator=(MinisignCheck&&) noexcept;
  ~MinisignCheck();

  // Fails when the key or the signature does not parse, the key ids differ or the algorithm is
  // unknown (key errors first).
  static std::expected<MinisignCheck, MinisignError> make(std::string_view signature_text,
                                                          std::string_view public_key_text);

  // Whether the signature is over the BLAKE2b-512 hash of the file ("ED"), which add() feeds,
  // rather than over the file itself (the legacy "Ed").
  bool prehashed() const { return prehashed_; }
  // The next bytes of the file, for a prehashed signature; ignored otherwise.
  void add(std::string_view bytes);
  // Checks the signature over the prehash of what was added ("ED") or over `file` mapped read-only
  // ("Ed"), then the global signature. Call once.
  std::expected<void, MinisignError> finish(const std::filesystem::path& file);
  // Checks the signature over `data` given whole, when nothing was added before. Call once.
  std::expected<void, MinisignError> finish_with(std::string_view data);

 private:
  struct Prehash;
  MinisignCheck(MinisignPublicKey key, MinisignSignature signature);
  // Over the prehash of what was added ("ED"), or over `data` ("Ed"); then the global signature.
  std::expected<void, MinisignError> holds_over(std::span<const unsigned char> data);
  MinisignPublicKey key_;
  MinisignSignature signature_;
  bool prehashed_ = false;
  std::unique_ptr<Prehash> prehash_;  // BLAKE2b-512 state, for "ED" only
};

// Checks the signature over the complete file at `file`: read piece by piece into the prehash
// ("ED") or mapped read-only ("Ed"); the file is never held in memory as a whole.
std::expected<void, MinisignError> verify_minisign_file(const std::filesystem::path& file,
                                                        std::string_view signature_text,
                                                        std::string_view public_key_text);

}  // namespace framework
