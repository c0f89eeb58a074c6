// How long support::Url takes to parse the web-platform-tests URL inputs, each against its base
// (parsed once, outside the timed loop). Reports ns per URL; bench/url_node.mjs measures Node's
// URL the same way so that scripts/bench-url can compare the two.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/url.hpp"

namespace {

struct Case {
  std::string input;
  std::optional<support::Url> base;
};

// Every object case of the table. A case whose base does not parse is left out, as Node's URL
// constructor would throw on it before parsing the input.
std::vector<Case> load_cases() {
  const auto path =
      std::filesystem::path(BRAMBLETON_SHARED_DATA_DIR) / "wpt-url" / "urltestdata.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "url_bench: cannot read " << path << "\n";
    std::exit(1);
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<Case> cases;
  for (const auto& test : nlohmann::json::parse(text.str())) {
    if (!test.is_object()) continue;
    Case c{test.at("input").get<std::string>(), std::nullopt};
    if (test.contains("base") && !test.at("base").is_null()) {
      auto base = support::Url::parse(test.at("base").get<std::string>());
      if (!base) continue;
      c.base = std::move(*base);
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

void BM_ParseWptInputs(benchmark::State& state) {
  static const std::vector<Case> cases = load_cases();
  std::size_t parsed = 0;
  for (auto _ : state) {
    for (const auto& c : cases) {
      auto url = c.base ? support::Url::parse(c.input, *c.base) : support::Url::parse(c.input);
      benchmark::DoNotOptimize(url);
    }
    parsed += cases.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(parsed));
  state.counters["urls"] = static_cast<double>(cases.size());
  // Time per URL: the inverted rate, printed with its unit ("812.3ns").
  state.counters["time_per_url"] = benchmark::Counter(
      static_cast<double>(parsed), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Wall-clock time, as bench/url_node.mjs measures.
BENCHMARK(BM_ParseWptInputs)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
