// libFuzzer target for the strict JSON reader: hostile text must be refused or read, never crash,
// and whatever is read must survive being written and read back, and be describable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t offset = 0;
  const auto parsed = support::parse_strict(text, offset);
  // nlohmann's own reader is the looser reference: it takes repeated names, any depth, a leading
  // byte-order mark, and stops at a NUL. Anything else it accepts must be accepted here too.
  const bool loosely_accepted = support::Json::accept(text);
  if (!parsed) {
    check(offset <= size);
    check(!support::to_text(parsed.error()).empty());
    if (loosely_accepted) {
      const auto error = parsed.error();
      check(error == support::JsonError::duplicate_key || error == support::JsonError::too_deep ||
            error == support::JsonError::byte_order_mark ||
            text.find('\0') != std::string_view::npos);
    }
    return 0;
  }
  check(loosely_accepted);
  check(support::Json::parse(text) == *parsed);

  const std::string written = parsed->dump();
  const auto again = support::parse_strict(written);
  check(again.has_value());
  check(*again == *parsed);
  check(again->dump() == written);

  // Descriptions of the value and of its direct members cover every scalar form.
  check(!support::describe_value(*parsed).empty());
  if (parsed->is_structured()) {
    for (const auto& item : parsed->items()) {
      check(!support::describe_value(item.value()).empty());
      if (parsed->is_object()) check(!support::describe_value(support::Json(item.key())).empty());
    }
  }
  return 0;
}
