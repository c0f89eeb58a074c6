// libFuzzer target for Base64: any text is decoded or refused with a reason, and decoding is
// canonical (decoded text is exactly what encoding its bytes gives); any bytes encode to padded
// text of the expected length that decodes back to them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/invariant.hpp"
#include "support/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  const std::string_view text = fuzz::as_text(data, size);

  if (const auto decoded = support::base64_decode(text)) {
    require(text.size() % 4 == 0, "decoded text whose length is not a multiple of four", text);
    require(support::base64_encode(*decoded) == text, "decoded text is not canonical", text);
  } else {
    require(!support::to_text(decoded.error()).empty(), "a refusal without a reason", text);
    require((decoded.error() == support::Base64Error::bad_length) == (text.size() % 4 != 0),
            "a length refusal that does not match the length", text);
  }

  const std::string encoded = support::base64_encode(std::span<const std::uint8_t>(data, size));
  require(encoded.size() == (size + 2) / 3 * 4, "encoded text of the wrong length", encoded);
  require(encoded == support::base64_encode(text), "the two encoders disagree", encoded);
  const auto back = support::base64_decode(encoded);
  require(back.has_value(), "encoded text is refused", encoded);
  require(std::ranges::equal(*back, std::span<const std::uint8_t>(data, size)),
          "encoded text decodes to other bytes", encoded);
  return 0;
}
