// What the framework reads of its process: the preferred languages from the locale environment,
// and the command line and working folder a later launch hands over. POSIX systems only: the
// locale variables and /proc; Windows's are tested in tests/windows/platform/.
#include "framework/detail/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace framework {
namespace {

TEST(PreferredLanguages, ComeFromTheFirstLocaleVariableThatIsSet) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{{"LANGUAGE", "zh_TW:fr:en"}, {"LANG", "de_DE.UTF-8"}}, {"zh-TW", "fr", "en"}},
      {{{"LANGUAGE", ""}, {"LC_ALL", "zh_HK.UTF-8"}}, {"zh-HK"}},
      {{{"LC_MESSAGES", "zh_CN.GB18030"}, {"LANG", "fr_FR.UTF-8"}}, {"zh-CN"}},
      {{{"LANG", "sr_RS@latin"}}, {"sr-RS"}},
      {{{"LANG", "fr_FR"}}, {"fr-FR"}},
      {{{"LANG", "zh-Hant-HK"}}, {"zh-Hant-HK"}},
      // The first variable set decides, even when it names no language.
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, {}},
      {{{"LANGUAGE", "C"}, {"LANG", "POSIX"}}, {}},
      {{{"LANGUAGE", "::de"}}, {"de"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& [name, value] : c.env) trace += name + "=" + value + " ";
    SCOPED_TRACE(trace);
    auto languages = preferred_languages_from([&](std::string_view name) {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    });
    EXPECT_EQ(languages, c.expected);
  }
}

TEST(OwnProcess, TheCommandLineAndWorkingFolderAreThisProcesss) {
  auto args = own_command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args.front().find("framework_tests"), std::string::npos) << args.front();
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(own_working_directory(), cwd);
  EXPECT_EQ(own_executable().value(), std::filesystem::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace framework
