// Runs the web-platform-tests URL table (wpt-url/urltestdata.json in the shared data folder)
// against support::Url. Inputs listed in data/url-known-differences.txt may differ; a listed
// input that passes fails the run, so the list stays honest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/url.hpp"
#include "tests/fixtures/file_bytes.hpp"

namespace {

using nlohmann::json;

const std::filesystem::path table_path =
    std::filesystem::path(BRAMBLETON_SHARED_DATA_DIR) / "wpt-url" / "urltestdata.json";
const std::filesystem::path differences_path =
    std::filesystem::path(BRAMBLETON_TEST_DATA_DIR) / "url-known-differences.txt";

using fixtures::read_file;

// Each line: the input as a JSON string, then the reason. Lines starting with "#" and blank
// lines are comments.
std::map<std::string, std::string> read_known_differences(std::vector<std::string>& problems) {
  std::map<std::string, std::string> differences;
  std::istringstream lines(read_file(differences_path));
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.empty() || line.starts_with('#')) continue;
    const auto where = differences_path.filename().string() + ":" + std::to_string(number);
    std::size_t end = 1;
    while (end < line.size() && line[end] != '"')
      end += line[end] == '\\' ? std::size_t{2} : std::size_t{1};
    if (!line.starts_with('"') || end >= line.size()) {
      problems.push_back(where + ": expected a JSON string first");
      continue;
    }
    std::string input;
    try {
      input = json::parse(line.substr(0, end + 1)).get<std::string>();
    } catch (const json::exception& e) {
      problems.push_back(where + ": " + e.what());
      continue;
    }
    std::string reason = line.substr(end + 1);
    reason.erase(0, reason.find_first_not_of(" \t"));
    if (reason.empty()) problems.push_back(where + ": no reason given");
    if (!differences.emplace(input, reason).second) {
      problems.push_back(where + ": listed twice");
    }
  }
  return differences;
}

// The mismatches between the parse result and the expected case, empty when it passes.
std::vector<std::string> check_case(const json& test) {
  std::vector<std::string> mismatches;
  const auto input = test.at("input").get<std::string>();
  const bool expect_failure = test.value("failure", false);

  std::expected<support::Url, support::UrlError> url = std::unexpected(support::UrlError{});
  if (test.contains("base") && !test.at("base").is_null()) {
    const auto base = support::Url::parse(test.at("base").get<std::string>());
    if (!base) {
      if (!expect_failure) mismatches.push_back("base fails to parse");
      return mismatches;
    }
    url = base->join(input);
  } else {
    url = support::Url::parse(input);
  }

  if (expect_failure) {
    if (url) mismatches.push_back("expected failure, got " + url->href());
    return mismatches;
  }
  if (!url) {
    mismatches.push_back("failed: " + std::string(support::message(url.error())));
    return mismatches;
  }
  const auto compare = [&](const char* field, std::string_view actual) {
    if (!test.contains(field)) return;
    const auto expected = test.at(field).get<std::string>();
    if (expected != actual) {
      mismatches.push_back(std::string(field) + ": expected \"" + expected + "\", got \"" +
                           std::string(actual) + "\"");
    }
  };
  compare("href", url->href());
  if (test.contains("origin")) compare("origin", url->origin().serialize());
  compare("protocol", url->protocol());
  compare("username", url->username());
  compare("password", url->password());
  compare("host", url->host_with_port());
  compare("hostname", url->hostname());
  compare("port", url->port_string());
  compare("pathname", url->pathname());
  compare("search", url->search());
  compare("hash", url->hash());

  // The serialisation must parse back to itself.
  const auto again = support::Url::parse(url->href());
  if (!again) {
    mismatches.push_back("href does not parse again: " +
                         std::string(support::message(again.error())));
  } else if (again->href() != url->href()) {
    mismatches.push_back("href parses again as " + again->href());
  }
  return mismatches;
}

TEST(UrlWpt, EveryCaseMatchesOrIsAKnownDifference) {
  if (!std::filesystem::exists(table_path)) {
    GTEST_SKIP() << "URL conformance table not found at " << table_path
                 << " (set BRAMBLETON_SHARED_DATA_DIR to the folder holding wpt-url/)";
  }
  std::vector<std::string> problems;
  const auto differences = read_known_differences(problems);
  for (const auto& problem : problems) ADD_FAILURE() << problem;

  const json table = json::parse(read_file(table_path));
  ASSERT_TRUE(table.is_array());
  int cases = 0;
  int passed = 0;
  std::set<std::string> seen_differences;
  for (const auto& test : table) {
    if (!test.is_object()) continue;  // strings are comments
    ++cases;
    const auto input = test.at("input").get<std::string>();
    const auto base = test.contains("base") && !test.at("base").is_null()
                          ? test.at("base").get<std::string>()
                          : std::string("(none)");
    const auto mismatches = check_case(test);
    const auto listed = differences.find(input);
    if (listed != differences.end()) {
      seen_differences.insert(input);
      if (mismatches.empty()) {
        ADD_FAILURE() << "listed as a known difference but passes now: " << json(input).dump()
                      << " — remove it from " << differences_path.filename();
      }
      continue;
    }
    if (mismatches.empty()) {
      ++passed;
      continue;
    }
    std::string details;
    for (const auto& mismatch : mismatches) details += "\n  " + mismatch;
    ADD_FAILURE() << "input " << json(input).dump() << " base " << json(base).dump() << details;
  }
  for (const auto& [input, reason] : differences) {
    if (!seen_differences.contains(input)) {
      ADD_FAILURE() << "known difference " << json(input).dump() << " is not in the table";
    }
  }
  std::cout << "[ WPT URL  ] " << passed << " of " << cases << " cases pass, "
            << seen_differences.size() << " listed as known differences\n";
}

}  // namespace
