// libFuzzer target for SemVer: up to three versions, one a line. Each is read or refused with a
// reason; a version read prints back as exactly its text, and the two orders behave as orders:
// antisymmetric, transitive, the total one agreeing with == and refining precedence, which
// ignores build metadata and nothing else.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz/invariant.hpp"
#include "support/semver.hpp"

namespace {

using fuzz::require;
using support::Version;

std::strong_ordering reversed(std::strong_ordering order) {
  return 0 <=> order;
}

void check_pair(const Version& a, const Version& b) {
  const auto total = a <=> b;
  const auto precedence = support::compare_precedence(a, b);
  require((b <=> a) == reversed(total), "the total order is not antisymmetric");
  require(support::compare_precedence(b, a) == reversed(precedence),
          "precedence is not antisymmetric");
  require((a == b) == (total == 0), "== and the total order disagree");
  require(precedence == 0 || total == precedence, "the total order contradicts precedence");
  Version a_bare = a;
  Version b_bare = b;
  a_bare.build.clear();
  b_bare.build.clear();
  require((precedence == 0) == (a_bare == b_bare),
          "precedence sees more or less than the version without build metadata");
}

void check_transitive(const Version& a, const Version& b, const Version& c) {
  if (a <= b && b <= c) require(a <= c, "the total order is not transitive");
  if (support::compare_precedence(a, b) <= 0 && support::compare_precedence(b, c) <= 0) {
    require(support::compare_precedence(a, c) <= 0, "precedence is not transitive");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  std::vector<Version> versions;
  for (int line = 0; line < 3 && !rest.empty(); ++line) {
    const std::size_t end = rest.find('\n');
    const std::string_view text = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

    const auto version = support::parse_version(text);
    if (!version) {
      require(!support::to_string(version.error()).empty(), "a refusal without a reason", text);
      continue;
    }
    require(support::to_string(*version) == text, "a version prints as other text", text);
    for (const auto& id : version->pre) require(!id.text.empty(), "an empty identifier", text);
    versions.push_back(*version);
  }
  for (const auto& a : versions) {
    for (const auto& b : versions) check_pair(a, b);
  }
  if (versions.size() == 3) {
    const std::array<std::array<std::size_t, 3>, 6> orders = {
        {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
    for (const auto& o : orders) check_transitive(versions[o[0]], versions[o[1]], versions[o[2]]);
  }
  return 0;
}
