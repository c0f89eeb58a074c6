// The single-instance hand-over message, shared by every platform: a magic word, the arguments and
// the working folder, each text with its length, within fixed limits. The guard itself is the
// platform's (framework/platform/*/single_instance.cpp).
#include "framework/detail/single_instance.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "framework/detail/hand_over.hpp"

namespace framework {
namespace {

using detail::kMaxHandOverArgs;
using detail::kMaxHandOverBytes;

// A message is this word, the argument count, each argument as length and bytes, then the folder
// as length and bytes, with every number in four bytes. One argument "ab" and the folder "/" take
// 4 + 4 + (4 + 2) + (4 + 1) = 19 bytes.
constexpr std::string_view kMagic = "BRI1";

// Lowest byte first, whatever the machine's own order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xffU));
  }
}

std::optional<std::uint32_t> take_u32(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // Where char is signed, a byte like 0xFF would widen to a negative number and set all higher
    // bits; the unsigned char cast prevents that.
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[static_cast<std::size_t>(i)]))
             << (8 * i);
  }
  in.remove_prefix(4);
  return value;
}

std::optional<std::string> take_text(std::string_view& in) {
  auto size = take_u32(in);
  // The length comes from the message, so it is compared with what is left before any byte is
  // copied.
  if (!size || *size > in.size()) return std::nullopt;
  std::string text(in.substr(0, *size));
  in.remove_prefix(*size);
  return text;
}

}  // namespace

// --- The message -----------------------------------------------------------------------------

std::expected<std::string, Error> encode_later_launch(const LaterLaunch& launch) {
  // The 8 covers the two numbers present in each message: the argument count and the folder's
  // length.
  std::size_t total = kMagic.size() + 8 + launch.cwd.size();
  for (const auto& arg : launch.args) total += 4 + arg.size();
  // The same limits as in decode_later_launch, so a message made here is not refused there for its
  // size.
  if (launch.args.size() > kMaxHandOverArgs || total > kMaxHandOverBytes) {
    return std::unexpected(Error{"the command line is too long to hand over"});
  }
  std::string out(kMagic);
  out.reserve(total);
  put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
  for (const auto& arg : launch.args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<std::uint32_t>(launch.cwd.size()));
  out += launch.cwd;
  return out;
}

std::expected<LaterLaunch, Error> decode_later_launch(std::string_view bytes) {
  const Error malformed{"a malformed hand-over"};
  if (bytes.size() > kMaxHandOverBytes || !bytes.starts_with(kMagic)) {
    return std::unexpected(malformed);
  }
  bytes.remove_prefix(kMagic.size());
  auto count = take_u32(bytes);
  if (!count || *count > kMaxHandOverArgs) return std::unexpected(malformed);
  LaterLaunch launch;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto arg = take_text(bytes);
    if (!arg) return std::unexpected(malformed);
    launch.args.push_back(std::move(*arg));
  }
  auto cwd = take_text(bytes);
  // The folder must end the message exactly; leftover bytes make it malformed.
  if (!cwd || !bytes.empty()) return std::unexpected(malformed);
  launch.cwd = std::move(*cwd);
  return launch;
}

}  // namespace framework
