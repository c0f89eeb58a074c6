// Minisign signatures made by the minisign tool, checked over files: both forms, and every way a
// key, a signature or the file can fail.
#include "framework/detail/minisign.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "framework/updater.hpp"
#include "support/base64.hpp"
#include "tests/framework/updater_fixture.hpp"

namespace framework {
namespace {

using namespace update_testing;
using ::testing::HasSubstr;

TEST(MinisignFile, OnlyAFileSignedByTheKeyWithItsTrustedCommentVerifies) {
  const auto& m = Material::get();
  ASSERT_TRUE(m.ready) << "the minisign tool or OpenSSL made nothing";
  // The key is a whole public key file: a comment line, then the key (56 characters of base64 and a
  // line break). The comment names the key's id without leading zeros, so its length varies.
  const auto key_file = support::base64_decode(m.key);
  ASSERT_TRUE(key_file.has_value());
  const std::string key_text(key_file->begin(), key_file->end());
  EXPECT_TRUE(key_text.starts_with("untrusted comment: ")) << key_text;
  const auto comment_end = key_text.find('\n');
  ASSERT_NE(comment_end, std::string::npos) << key_text;
  EXPECT_EQ(key_text.size() - comment_end - 1, 57U) << key_text;
  fixtures::TempDir dir;
  const fs::path package = dir.path() / "package";
  write_file(package, m.package);

  EXPECT_TRUE(verify_minisign_file(package, m.signature, m.key).has_value());
  EXPECT_TRUE(verify_minisign_file(package, m.legacy_signature, m.key).has_value());
  // The same check over bytes held in memory.
  EXPECT_TRUE(verify_minisign(m.package, m.signature, m.key).has_value());
  EXPECT_TRUE(verify_minisign(m.package, m.legacy_signature, m.key).has_value());

  using MinisignKind = MinisignError::Kind;
  struct Case {
    std::string name;
    std::string contents;  // of the file checked, when it is not `path`
    std::string signature;
    std::string key;
    MinisignKind kind;
    std::string text;
    std::optional<fs::path> path{};
  };
  const std::vector<Case> cases = {
      {"one byte changed", flipped(m.package, 4096), m.signature, m.key, MinisignKind::invalid,
       "does not match the package"},
      {"the last byte changed (legacy)", flipped(m.package, m.package.size() - 1),
       m.legacy_signature, m.key, MinisignKind::invalid, "does not match the package"},
      {"a byte more (legacy)", m.package + "x", m.legacy_signature, m.key, MinisignKind::invalid,
       "does not match the package"},
      {"an empty file", "", m.signature, m.key, MinisignKind::invalid,
       "does not match the package"},
      {"another key's signature", m.package, m.other_signature, m.key, MinisignKind::invalid,
       "another key"},
      {"a changed trusted comment", m.package,
       with_trusted_comment(m.signature_file, "timestamp:0 file:other"), m.key,
       MinisignKind::invalid, "trusted comment"},
      {"garbled Base64", m.package, m.signature.substr(1), m.key, MinisignKind::base64,
       "not valid Base64"},
      {"a signature that is not text", m.package, support::base64_encode("\xff\xfe\xfd"), m.key,
       MinisignKind::not_text, "not text"},
      {"text that is no signature file", m.package,
       support::base64_encode("untrusted comment: x\nhello\n"), m.key, MinisignKind::invalid,
       "not a minisign signature"},
      {"a garbled public key", m.package, m.signature, "RWQ" + m.key, MinisignKind::base64,
       "public key"},
      {"a signature file given as the key", m.package, m.signature, m.signature,
       MinisignKind::invalid, "public key"},
      {"no file", "", m.legacy_signature, m.key, MinisignKind::unreadable, "cannot be read",
       dir.path() / "missing"},
      {"a folder", "", m.legacy_signature, m.key, MinisignKind::unreadable, "not a file",
       dir.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path checked = c.path.value_or(dir.path() / "checked");
    if (!c.path) {
      write_file(checked, c.contents);
      EXPECT_FALSE(verify_minisign(c.contents, c.signature, c.key).has_value());
    }
    auto verified = verify_minisign_file(checked, c.signature, c.key);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().kind, c.kind);
    EXPECT_THAT(verified.error().text, HasSubstr(c.text));
  }
}

TEST(MinisignFile, ALinkToTheSignedFileIsNotRead) {
  const auto& m = Material::get();
  ASSERT_TRUE(m.ready) << "the minisign tool or OpenSSL made nothing";
  fixtures::TempDir dir;
  const fs::path package = dir.path() / "package";
  write_file(package, m.package);
  const fs::path link = dir.path() / "link";
  std::error_code error;
  fs::create_symlink(package, link, error);
  if (error) {
    // GCC's library makes no symbolic link on Windows; the files' Win32 tests refuse links there.
    GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
  }
  auto verified = verify_minisign_file(link, m.signature, m.key);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().kind, MinisignError::Kind::unreadable);
  EXPECT_THAT(verified.error().text, HasSubstr("cannot be read"));
}

// --- Against the server --------------------------------------------------------------------------

}  // namespace
}  // namespace framework
