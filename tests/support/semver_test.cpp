// Tests of SemVer 2.0.0 parsing, printing and both orders.
#include "support/semver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace support {
namespace {

// Parses text that a test relies on being valid. The check is EXPECT rather than ASSERT because
// gtest's fatal assertions return without a value, which a function returning Version cannot do.
// After a refusal the caller gets a default Version, so later mismatches for the same text follow
// from that first failure.
Version must_parse(std::string_view text) {
  auto v = parse_version(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Version{});
}

TEST(Semver, ParsesValidFormsAndPrintsThemBack) {
  struct Case {
    std::string_view text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  const Case cases[] = {
      {"0.0.0", 0, 0, 0, {}, {}},
      {"0.3.0-rc.8", 0, 3, 0, {"rc", "8"}, {}},
      {"1.2.3", 1, 2, 3, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.0.0-alpha-1.--.0a", 1, 0, 0, {"alpha-1", "--", "0a"}, {}},
      {"1.0.0-0", 1, 0, 0, {"0"}, {}},
      {"1.0.0+001.sha-5114f85", 1, 0, 0, {}, {"001", "sha-5114f85"}},
      {"1.0.0-rc.1+build.1", 1, 0, 0, {"rc", "1"}, {"build", "1"}},
      {"1.0.0+-", 1, 0, 0, {}, {"-"}},
      {"18446744073709551615.0.18446744073709551615",
       std::numeric_limits<std::uint64_t>::max(),
       0,
       std::numeric_limits<std::uint64_t>::max(),
       {},
       {}},
      // Numeric pre-release identifiers have no size limit; they compare by value.
      {"1.0.0-99999999999999999999999", 1, 0, 0, {"99999999999999999999999"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_version(c.text);
    // Must be fatal: the lines below dereference v.
    ASSERT_TRUE(v.has_value()) << to_string(v.error());
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    // Copying out each identifier's text lets whole lists be compared, which also pins where they
    // split: "alpha-1.--.0a" gives three identifiers, as only dots separate them.
    std::vector<std::string> pre, build;
    for (const auto& id : v->pre) pre.push_back(id.text);
    for (const auto& id : v->build) build.push_back(id.text);
    EXPECT_EQ(pre, c.pre);
    EXPECT_EQ(build, c.build);
    // A hyphen after the plus sign belongs to the build metadata, so "1.0.0+-" must report no
    // pre-release.
    EXPECT_EQ(has_pre_release(*v), !c.pre.empty());
    // Exact equality holds only if identifiers are kept as written: the build "001" must not print
    // as "1".
    EXPECT_EQ(to_string(*v), c.text);
  }
}

TEST(Semver, RefusesInvalidForms) {
  struct Case {
    std::string_view text;
    SemverError error;
  };
  // The rows also fix which error is reported. In "1.0.0-+b" the plus ends an empty pre-release,
  // while the second plus in "1.0.0+b+c" is a bad character. 18446744073709551616 is one more than
  // 64 bits hold. The last row gives its length because a plain literal would end at the NUL and
  // leave the valid "1.0.0-a".
  const Case cases[] = {
      {"", SemverError::bad_core},
      {"1", SemverError::bad_core},
      {"1.0", SemverError::bad_core},
      {"1.0.0.0", SemverError::bad_core},
      {"1..0", SemverError::bad_core},
      {"1.0.", SemverError::bad_core},
      {".1.0", SemverError::bad_core},
      {"v1.0.0", SemverError::bad_core},
      {" 1.0.0", SemverError::bad_core},
      {"1.0.0 ", SemverError::bad_core},
      {"1.0.0 -a", SemverError::bad_core},
      {"1.0.+0", SemverError::bad_core},
      {"1.0.-0", SemverError::bad_core},
      {"-1.0.0", SemverError::bad_core},
      {"1.0.0\n", SemverError::bad_core},
      {"01.0.0", SemverError::leading_zero},
      {"1.00.0", SemverError::leading_zero},
      {"1.0.00", SemverError::leading_zero},
      {"1.0.0-01", SemverError::leading_zero},
      {"1.0.0-rc.00", SemverError::leading_zero},
      {"18446744073709551616.0.0", SemverError::number_too_large},
      {"0.0.99999999999999999999999", SemverError::number_too_large},
      {"1.0.0-", SemverError::empty_identifier},
      {"1.0.0-a..b", SemverError::empty_identifier},
      {"1.0.0-a.", SemverError::empty_identifier},
      {"1.0.0-.a", SemverError::empty_identifier},
      {"1.0.0+", SemverError::empty_identifier},
      {"1.0.0+a..b", SemverError::empty_identifier},
      {"1.0.0-+b", SemverError::empty_identifier},
      {"1.0.0-a_b", SemverError::bad_identifier_char},
      {"1.0.0+b+c", SemverError::bad_identifier_char},
      {"1.0.0-\xc3\xa9", SemverError::bad_identifier_char},
      {std::string_view("1.0.0-a\0b", 9), SemverError::bad_identifier_char},
  };
  for (const auto& c : cases) {
    // The quotes make the empty text and stray spaces visible in a failure.
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    const auto v = parse_version(c.text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), c.error) << to_string(v.error());
    EXPECT_FALSE(to_string(v.error()).empty());
  }
}

// Each entry has strictly lower precedence than the next.
void expect_ascending_precedence(const std::vector<std::string_view>& chain) {
  // Tries every ordered pair, not just neighbours, so the reverse comparisons, the distant ones
  // and each entry against itself are covered too. Eight entries give 64 pairs.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      SCOPED_TRACE(testing::Message() << chain[i] << " vs " << chain[j]);
      const Version a = must_parse(chain[i]);
      const Version b = must_parse(chain[j]);
      // The positions supply the expected answer: for i = 1 and j = 3, i <=> j is less.
      EXPECT_EQ(compare_precedence(a, b), i <=> j);
      // The total order can be held to the same answer only while no chain entry carries build
      // metadata, so keep such entries out.
      EXPECT_EQ(a <=> b, i <=> j);
      EXPECT_EQ(a == b, i == j);
    }
  }
}

TEST(Semver, PrecedenceFollowsTheSemverExampleChain) {
  expect_ascending_precedence({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"});
}

TEST(Semver, PrecedenceComparesNumbersByValueAndRanksThemBelowText) {
  expect_ascending_precedence({"0.0.0", "0.0.1", "0.0.2", "0.0.10", "0.1.0", "0.9.0", "0.10.0",
                               "1.0.0", "2.0.0", "10.0.0", "18446744073709551615.0.0"});
  // The two longest numbers have 20 and 21 digits, both beyond 64 bits, so converting them to an
  // integer could not order them. One letter makes an identifier text, compared character by
  // character: "10a" comes before "2a" although 2 comes before 10.
  expect_ascending_precedence({"1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999",
                               "1.0.0-100000000000000000000", "1.0.0-10a", "1.0.0-2a", "1.0.0-A",
                               "1.0.0-Z", "1.0.0-a", "1.0.0-a-", "1.0.0-b"});
  // "-" (0x2D) sorts before digits and letters in ASCII.
  expect_ascending_precedence({"1.0.0--", "1.0.0-0a", "1.0.0-a"});
  // A pre-release of a later version still ranks above the earlier release.
  expect_ascending_precedence({"1.0.0", "1.0.1-alpha", "1.0.1"});
}

TEST(Semver, BuildMetadataIsIgnoredByPrecedenceButBreaksTiesInTheTotalOrder) {
  // Listed in ascending total order: no build first, then 2 before 10 by value, the longer "10.a"
  // after its prefix "10", and text after numbers.
  const std::vector<std::string_view> same_precedence = {"1.0.0-rc.1",    "1.0.0-rc.1+2",
                                                         "1.0.0-rc.1+10", "1.0.0-rc.1+10.a",
                                                         "1.0.0-rc.1+a",  "1.0.0-rc.1+b"};
  for (std::size_t i = 0; i < same_precedence.size(); ++i) {
    for (std::size_t j = 0; j < same_precedence.size(); ++j) {
      SCOPED_TRACE(testing::Message() << same_precedence[i] << " vs " << same_precedence[j]);
      const Version a = must_parse(same_precedence[i]);
      const Version b = must_parse(same_precedence[j]);
      EXPECT_EQ(compare_precedence(a, b), std::strong_ordering::equal);
      EXPECT_EQ(a <=> b, i <=> j);
      EXPECT_EQ(a == b, i == j);
    }
  }
  // Build identifiers may carry leading zeros; equal values written differently stay distinct
  // and ordered, so sorting is deterministic.
  const Version a = must_parse("1.0.0+01");
  const Version b = must_parse("1.0.0+1");
  EXPECT_NE(a, b);
  EXPECT_NE(a <=> b, std::strong_ordering::equal);
  // Comparing 0 with an ordering reverses it, so this demands opposite answers from the two
  // directions without fixing which version comes first.
  EXPECT_EQ(a <=> b, 0 <=> (b <=> a));
  // Build metadata never outranks precedence.
  EXPECT_LT(must_parse("1.0.0-rc.1+zzz"), must_parse("1.0.0"));
  EXPECT_LT(must_parse("1.0.0+zzz"), must_parse("1.0.1"));
}

TEST(Semver, TotalOrderSortsDeterministically) {
  std::vector<Version> versions;
  for (std::string_view text : {"1.0.0", "1.0.0+b", "1.0.0-rc.1", "0.9.9", "1.0.0+a", "1.0.0-1"}) {
    versions.push_back(must_parse(text));
  }
  // This sort is not stable, so the result is predictable only because differing versions never
  // compare equal.
  std::ranges::sort(versions);
  std::vector<std::string> sorted;
  for (const auto& v : versions) sorted.push_back(to_string(v));
  // The parentheses around the vector keep the macro from splitting its arguments at the commas
  // inside the braces.
  EXPECT_EQ(sorted, (std::vector<std::string>{"0.9.9", "1.0.0-1", "1.0.0-rc.1", "1.0.0", "1.0.0+a",
                                              "1.0.0+b"}));
}

}  // namespace
}  // namespace support
