// libFuzzer target for the update component's minisign check. The input is a public-key file, a
// NUL, a signature file, a NUL and the package; the two files are handed over in Base64, as the
// build setting and the channel manifest carry them. Whatever the files hold, the check answers
// (a refusal with a reason of the kind that fits). A signature that holds must stop holding when
// the package or the signature's trusted comment changes by one byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/updater.hpp"
#include "fuzz/invariant.hpp"
#include "support/base64.hpp"
#include "support/unicode.hpp"

namespace {

using framework::UpdateComponentError;
using fuzz::require;
using Kind = UpdateComponentError::Kind;

std::string_view take_part(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return part;
}

// The signature file with a byte added to its trusted comment (the third line), if it has one.
std::string with_changed_comment(std::string_view file) {
  std::size_t at = 0;
  for (int line = 0; line < 2; ++line) {
    at = file.find('\n', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  std::size_t end = file.find('\n', at);
  if (end == std::string_view::npos) end = file.size();
  if (end > at && file[end - 1] == '\r') --end;
  std::string changed(file);
  changed.insert(end, "x");
  return changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  const std::string_view key_file = take_part(rest);
  const std::string_view signature_file = take_part(rest);
  const std::string_view package = rest;
  const std::string key = support::base64_encode(key_file);
  const std::string signature = support::base64_encode(signature_file);

  const auto verified = framework::verify_minisign(package, signature, key);
  if (!verified) {
    const UpdateComponentError& error = verified.error();
    require(!error.text.empty(), "a refusal without a reason");
    require(error.kind == Kind::signature_verification || error.kind == Kind::signature_not_text,
            "a refusal of another kind", error.text);
    require(error.kind != Kind::signature_not_text || !support::is_valid_utf8(signature_file),
            "a text signature file refused as not text", error.text);
    return 0;
  }

  const std::string longer = std::string(package) + '\0';
  require(!framework::verify_minisign(longer, signature, key), "holds for a longer package");
  if (!package.empty()) {
    std::string changed(package);
    changed[0] = static_cast<char>(changed[0] ^ 1);
    require(!framework::verify_minisign(changed, signature, key), "holds for a changed package");
  }
  const std::string comment_changed = with_changed_comment(signature_file);
  require(!comment_changed.empty(), "a signature without a trusted comment holds");
  require(!framework::verify_minisign(package, support::base64_encode(comment_changed), key),
          "holds with a changed trusted comment");
  return 0;
}
