// How long the permission authority takes to decide a page call, with the program's own data and
// with a synthetic vocabulary a thousand times larger (the check must not grow with it), and how
// many calls per second pass the whole channel: authority, dispatcher, desktop_info, JSON answer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/capabilities.hpp"
#include "framework/acl.hpp"
#include "framework/backends/headless/headless.hpp"
#include "shell/app_builder.hpp"
#include "support/environment.hpp"
#include "support/url.hpp"

namespace {

constexpr std::string_view kOrigin = "https://app.example.test";

support::Url url(std::string_view text) {
  return support::Url::parse(text).value();
}

[[noreturn]] void give_up(const std::string& why) {
  std::cerr << "acl_bench: " << why << "\n";
  std::exit(1);
}

// The program's authority as it stands after setup: compiled grants and the four capabilities.
framework::Authority program_authority() {
  framework::Authority authority = context::permission_authority();
  const auto web = url(std::string(kOrigin) + "/dashboard/chat");
  for (auto build :
       {context::configured_web_window_capability, context::configured_hub_window_capability,
        context::preview_openers_capability, context::preview_reader_capability}) {
    if (auto added = authority.add_capability(build(web)); !added) give_up(added.error().message);
  }
  return authority;
}

// The program's data, then 1000 times as many permissions and grants: every extra command has its
// pair, and extra capabilities grant them to the main window and to other windows on the same
// origin, so the looked-up command, window and origin all share their tables with the bulk.
framework::Authority large_authority() {
  constexpr std::size_t kCommands = 200'000;
  auto manifests = framework::builtin_manifests();
  auto own = context::app_manifest();
  for (std::size_t i = 0; i < kCommands; ++i) {
    const std::string command = "bulk_" + std::to_string(i);
    const std::string dashed = "bulk-" + std::to_string(i);
    own.permissions["allow-" + dashed] = {"allow-" + dashed, {command}, {}, {}, {}};
    own.permissions["deny-" + dashed] = {"deny-" + dashed, {}, {command}, {}, {}};
  }
  manifests.emplace(std::string(framework::kAppManifestKey), std::move(own));
  framework::Authority authority(std::move(manifests), context::compiled_grants());
  const auto web = url(std::string(kOrigin) + "/dashboard/chat");
  for (auto build :
       {context::configured_web_window_capability, context::configured_hub_window_capability,
        context::preview_openers_capability, context::preview_reader_capability}) {
    if (auto added = authority.add_capability(build(web)); !added) give_up(added.error().message);
  }
  for (std::size_t part = 0; part < 4; ++part) {
    framework::Capability bulk;
    bulk.identifier = "bulk-" + std::to_string(part);
    bulk.remote_urls = std::vector<std::string>{std::string(kOrigin),
                                                "https://other-" + std::to_string(part) + ".test"};
    bulk.windows = {"main", "bulk-window-" + std::to_string(part)};
    for (std::size_t i = part; i < kCommands; i += 4) {
      bulk.permissions.push_back("allow-bulk-" + std::to_string(i));
    }
    if (auto added = authority.add_capability(bulk); !added) give_up(added.error().message);
  }
  return authority;
}

const framework::Authority& authority_of_size(std::int64_t size) {
  static const framework::Authority program = program_authority();
  static const framework::Authority large = large_authority();
  return size == 0 ? program : large;
}

void report_size(benchmark::State& state, const framework::Authority& authority) {
  const auto counts = authority.counts();
  state.counters["permissions"] = static_cast<double>(counts.permissions);
  state.counters["grants"] = static_cast<double>(counts.grants);
}

// A granted call from the web app's dashboard.
void BM_CheckGranted(benchmark::State& state) {
  const auto& authority = authority_of_size(state.range(0));
  const auto page = url(std::string(kOrigin) + "/dashboard/chat");
  for (auto _ : state) {
    auto decision = authority.check("main", page, "desktop_info");
    benchmark::DoNotOptimize(decision);
  }
  report_size(state, authority);
}
BENCHMARK(BM_CheckGranted)->Arg(0)->Arg(1);

// A granted framework command from the local placeholder page.
void BM_CheckGrantedLocal(benchmark::State& state) {
  const auto& authority = authority_of_size(state.range(0));
  const auto page = url("app://localhost/index.html");
  for (auto _ : state) {
    auto decision = authority.check("main", page, "plugin:event|listen");
    benchmark::DoNotOptimize(decision);
  }
  report_size(state, authority);
}
BENCHMARK(BM_CheckGrantedLocal)->Arg(0)->Arg(1);

// A refusal: the command is granted, but not to this window.
void BM_CheckRefused(benchmark::State& state) {
  const auto& authority = authority_of_size(state.range(0));
  const auto page = url(std::string(kOrigin) + "/dashboard/preview-window?id=1");
  for (auto _ : state) {
    auto decision = authority.check("preview", page, "open_external_url");
    benchmark::DoNotOptimize(decision);
  }
  report_size(state, authority);
}
BENCHMARK(BM_CheckRefused)->Arg(0)->Arg(1);

// The whole channel on the headless backend: a page of the main window calls desktop_info and
// receives its JSON answer.
void BM_ChannelDesktopInfo(benchmark::State& state) {
  support::set_env("NEXT_PUBLIC_WEB_BASE_URL", std::string(kOrigin));
  framework::headless::Simulator sim;
  auto context = context::create_app_context();
  if (!context) give_up(context.error());
  auto built = shell::make_builder().build(std::move(*context), sim.backend());
  if (!built) give_up(built.error().message);
  std::unique_ptr<framework::Application> application = std::move(*built);
  if (auto ready = application->setup(); !ready) give_up(ready.error());
  sim.settle();
  auto page = sim.page("main");
  if (!page) give_up("no main window");
  for (auto _ : state) {
    auto answer = sim.invoke(*page, "desktop_info");
    if (!answer || !answer->ok) give_up("desktop_info was not answered");
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelDesktopInfo);

}  // namespace

BENCHMARK_MAIN();
