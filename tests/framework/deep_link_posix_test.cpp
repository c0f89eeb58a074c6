// The desktop entry that makes the program the handler of its schemes on Linux: where it goes,
// and that no character of the program's path acts on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/detail/backend.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/scoped_env.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace framework {
namespace {

using fixtures::read_file;

TEST(SchemeRegistration, TheDesktopEntryNamesThisProgramForTheScheme) {
  fixtures::TempDir temp;
  // Points the data folder into the temporary directory, so the entry is not written among the
  // user's own applications.
  fixtures::ScopedEnv data("XDG_DATA_HOME", temp.path().string());
  const detail::SchemeRegistration registration{
      .schemes = {"brambleton"}, .identifier = "vorlane.brambleton", .product_name = "Brambleton"};
  ASSERT_TRUE(detail::write_scheme_handler_entry(registration).has_value());
  // The link names the running test binary, which is the program the entry must start. Comparing
  // with scheme_handler_entry checks the file's place and content; the literal text further down
  // pins the format itself.
  const auto program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(read_file(temp.path() / "applications" / "vorlane.brambleton.desktop"),
            detail::scheme_handler_entry(registration, program).value());
  EXPECT_EQ(detail::scheme_handler_entry(registration, "/opt/app/brambleton").value(),
            "[Desktop Entry]\nType=Application\nName=Brambleton\n"
            "Exec=\"/opt/app/brambleton\" %u\nTerminal=false\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/brambleton;\n");

  // Without XDG_DATA_HOME the entry goes below the home folder.
  fixtures::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  // The test does not create this home folder, so the write has to make the missing directories
  // itself.
  fixtures::ScopedEnv home("HOME", (temp.path() / "home").string());
  ASSERT_TRUE(detail::write_scheme_handler_entry(registration).has_value());
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "home/.local/share/applications" /
                                      "vorlane.brambleton.desktop"));
}

TEST(SchemeRegistration, NoCharacterOfThePathActsOnTheDesktopEntry) {
  const detail::SchemeRegistration registration{
      .schemes = {"brambleton"}, .identifier = "id", .product_name = "B"};
  struct Case {
    std::string path;
    std::string exec;  // the Exec line as written
  };
  // Two escapings apply in turn: inside the quoted argument a backslash goes before each quote,
  // dollar sign, backtick and backslash, then every backslash is doubled. One backslash in the
  // path thus becomes four in the file, and the C++ literal doubles them again to eight. A percent
  // sign is doubled so that it is not read as a field code such as %u.
  const Case cases[] = {
      {"/opt/my app/b", "Exec=\"/opt/my app/b\" %u"},
      {"/opt/a\"b", "Exec=\"/opt/a\\\\\"b\" %u"},
      {"/opt/$HOME/`id`", "Exec=\"/opt/\\\\$HOME/\\\\`id\\\\`\" %u"},
      {"/opt/100%u", "Exec=\"/opt/100%%u\" %u"},
      {"/opt/back\\slash", "Exec=\"/opt/back\\\\\\\\slash\" %u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto entry = detail::scheme_handler_entry(registration, c.path);
    ASSERT_TRUE(entry.has_value());
    // The newlines on both sides make this match the whole line, so extra text after %u would fail
    // too.
    EXPECT_NE(entry->find("\n" + c.exec + "\n"), std::string::npos) << *entry;
  }
  // A newline would start a key of its own, and \xff is not valid UTF-8. The length 8 is given
  // because the path holds a zero byte, at which a plain literal would end.
  for (const std::string& refused :
       std::vector<std::string>{"/opt/a\nMimeType=x-scheme-handler/https;", "/opt/\xff",
                                std::string("/opt/a\0b", 8), ""}) {
    auto entry = detail::scheme_handler_entry(registration, refused);
    ASSERT_FALSE(entry.has_value()) << refused;
    EXPECT_EQ(entry.error().message, "the program's path cannot be written into a desktop entry");
  }
  EXPECT_FALSE(detail::scheme_handler_entry(
                   {.schemes = {"bad scheme;"}, .identifier = "id", .product_name = "B"}, "/opt/b")
                   .has_value());
}

}  // namespace
}  // namespace framework
