// The update component's package download and package check, each measured side by side with its
// yardstick in the same run: the whole download (check request, fetch, hash, write, flush, verify)
// of a signed package from a loopback HTTPS server against `curl -o FILE` from the same server
// (and, for information, the same download of a package signed in the legacy "Ed" form, which is
// checked over the mapped file), and the check of the file (update_verify_bench) against
// `minisign -Vm`, in both signature forms.
// Every measured command runs in a process of its own, timed from its start to its end, its peak
// memory the maximum resident set that /usr/bin/time reports for it; the commands alternate and
// medians are reported, with the time each of ours reports for its work inside the process.
//
//   update_bench run [--sizes 100,500] [--runs 5] [--dir DIR]
//   update_bench serve DIR                  prepares DIR and serves it until interrupted
//   update_bench download RECORD_URL DIR    one download (what `run` times)
//
// Sizes are in MB (10^6 bytes). DIR holds the key pair, the packages and their signatures, kept
// for later runs, and the CA of the tests' HTTPS server, made anew by each; downloads go to
// DIR/tmp (same file system as curl's file), emptied after each run. `serve` prints the URLs, so
// that other tools can time the same commands.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/update_bench_server.hpp"
#include "framework/updater.hpp"
#include "support/base64.hpp"

extern char** environ;

namespace {

using namespace update_bench;
using Clock = std::chrono::steady_clock;

bool shell(const std::string& command) {
  return std::system((command + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

// --- Preparation ---------------------------------------------------------------------------------

// A fresh CA and server certificate, a minisign key pair, and per size a package signed in both
// forms.
void prepare(const fs::path& dir, const std::vector<int>& sizes) {
  if (auto certificates = fixtures::TestCertificates::make(dir); !certificates)
    give_up(certificates.error());
  const std::string pub = (dir / "key.pub").string();
  const std::string sec = (dir / "key.sec").string();
  if (!fs::exists(pub) && !shell("minisign -G -W -f -p '" + pub + "' -s '" + sec + "'"))
    give_up("minisign -G failed");
  for (int megabytes : sizes) {
    const fs::path package = dir / package_name(megabytes);
    const std::uint64_t size = static_cast<std::uint64_t>(megabytes) * 1'000'000;
    if (!fs::exists(package) || fs::file_size(package) != size) {
      // Bytes without a pattern a compressor or a cache could profit from.
      std::ofstream out(package, std::ios::binary | std::ios::trunc);
      std::vector<std::uint64_t> block(1 << 16);
      std::uint64_t state = 0x9e3779b97f4a7c15ULL;
      for (std::uint64_t written = 0; written < size;) {
        for (auto& word : block) {
          state ^= state << 13;
          state ^= state >> 7;
          state ^= state << 17;
          word = state;
        }
        const auto piece = std::min<std::uint64_t>(size - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
        written += piece;
      }
      if (!out) give_up("cannot write " + package.string());
      fs::remove(package.string() + ".minisig");
      fs::remove(package.string() + ".legacy.minisig");
    }
    const std::string sign = "minisign -S -s '" + sec + "' -m '" + package.string() + "' ";
    if (!fs::exists(package.string() + ".minisig") &&
        !shell(sign + "-x '" + package.string() + ".minisig'"))
      give_up("minisign -S failed");
    if (!fs::exists(package.string() + ".legacy.minisig") &&
        !shell(sign + "-l -x '" + package.string() + ".legacy.minisig'"))
      give_up("minisign -S -l failed");
  }
}

// --- The measured commands -----------------------------------------------------------------------

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One check and one download of the package the record offers; prints the seconds of the check
// (the client's making included), of the download to the end of the body, and from there to the
// verified package. The package is kept, as the update service keeps it, and the process ends
// without removing it; `run` empties the folder afterwards, as it removes curl's file.
int download(const std::string& record_url, const fs::path& dir) {
  const auto start = Clock::now();
  framework::UpdaterBuilder builder(true, *support::parse_version("1.0.0"), {});
  builder.pubkey(support::base64_encode(read_all(dir / "key.pub"))).target(std::string(kTarget));
  if (!builder.endpoints({*support::Url::parse(record_url)})) give_up("bad record URL");
  builder.configure_client([ca = dir / "ca.pem"](support::http::Settings settings) {
    settings.extra_ca_file = ca;
    settings.system_ca_file = ca;
    settings.read_timeout = std::chrono::seconds(60);
    return settings;
  });
  auto updater = builder.build();
  if (!updater) give_up(updater.error().text);
  auto offer = updater->check();
  if (!offer || !*offer) give_up(offer ? "nothing offered" : offer.error().text);
  const auto checked = Clock::now();
  Clock::time_point body_end;
  // A tick as the update service gives one, so that its wait between frames is in the figure.
  auto package = (*offer)->download(
      [](std::size_t, std::optional<std::uint64_t>) { return framework::ChunkDecision::keep; },
      [&] { body_end = Clock::now(); }, {.interval = std::chrono::milliseconds(100), .on_tick = [] {
                                           return framework::ChunkDecision::keep;
                                         }});
  if (!package) give_up(package.error().text);
  const auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  std::printf("%.4f %.4f %.4f\n", seconds(start, checked), seconds(checked, body_end),
              seconds(body_end, Clock::now()));
  std::fflush(stdout);
  std::_Exit(0);
}

// --- Timing children -----------------------------------------------------------------------------

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system
  double peak_mib = 0;
  std::string output;  // what the command printed
};

// Runs `argv` under /usr/bin/time, which reports the command's own peak resident set (a process
// started from this one directly would count this process's peak as its own), with standard
// output to a file that is read back.
Run run_child(const std::vector<std::string>& argv, const fs::path& dir) {
  const fs::path output = dir / "child-output";
  const fs::path usage = dir / "child-usage";
  std::vector<std::string> timed{"/usr/bin/time", "-f", "%M %U %S", "-o", usage.string()};
  timed.insert(timed.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const auto& argument : timed) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
    give_up("cannot start /usr/bin/time (Debian's package `time`)");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double seconds = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) give_up("failed: " + argv[0] + " " + argv[1]);
  std::istringstream reported(read_all(usage));
  double peak_kib = 0;
  double user = 0;
  double system = 0;
  reported >> peak_kib >> user >> system;
  return Run{seconds, user + system, peak_kib / 1024.0, read_all(output)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Series {
  std::string name;
  std::vector<Run> runs;
  double seconds() const {
    std::vector<double> all;
    for (const auto& run : runs) all.push_back(run.seconds);
    return median(all);
  }
  double peak() const {
    std::vector<double> all;
    for (const auto& run : runs) all.push_back(run.peak_mib);
    return median(all);
  }
  double cpu() const {
    std::vector<double> all;
    for (const auto& run : runs) all.push_back(run.cpu_seconds);
    return median(all);
  }
  double max_peak() const {
    double most = 0;
    for (const auto& run : runs) most = std::max(most, run.peak_mib);
    return most;
  }
};

// Runs each command `runs` times in turn (A B C A B C ...), after one unmeasured round.
std::vector<Series> alternate(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& commands, int runs,
    const fs::path& dir, const std::function<void()>& between) {
  std::vector<Series> series;
  for (const auto& [name, argv] : commands) series.push_back({name, {}});
  for (int round = -1; round < runs; ++round) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      Run run = run_child(commands[i].second, dir);
      if (between) between();
      if (round >= 0) series[i].runs.push_back(std::move(run));
    }
  }
  return series;
}

// The numbers a measured command printed, in order.
std::vector<double> numbers_of(const std::string& output) {
  std::vector<double> numbers;
  std::istringstream in(output);
  for (double number = 0; in >> number;) numbers.push_back(number);
  return numbers;
}

// The median of the `index`-th number each run of `series` printed.
double printed_median(const Series& series, std::size_t index) {
  std::vector<double> values;
  for (const auto& run : series.runs) values.push_back(numbers_of(run.output).at(index));
  return median(values);
}

void print_series(const std::vector<Series>& all, double megabytes) {
  for (const auto& s : all) {
    std::printf("  %-26s %7.3f s  %7.1f MB/s  cpu %6.3f s  peak %6.1f MiB (max %6.1f)\n",
                s.name.c_str(), s.seconds(), megabytes / s.seconds(), s.cpu(), s.peak(),
                s.max_peak());
  }
}

int run(const fs::path& dir, const std::vector<int>& sizes, int runs, const std::string& self) {
  prepare(dir, sizes);
  Server server(dir, sizes);
  // Where the downloads put their packages: beside curl's file, emptied after every run.
  const fs::path downloads = dir / "tmp";
  fs::create_directories(downloads);
  ::setenv("TMPDIR", downloads.c_str(), 1);
  const std::string ca = (dir / "ca.pem").string();
  const fs::path curl_file = dir / "curl-output";
  const auto clean = [&] {
    fs::remove(curl_file);
    for (const auto& entry : fs::directory_iterator(downloads)) fs::remove_all(entry.path());
  };
  std::printf("whole processes, %d runs each after one not counted, in turn; medians\n", runs);
  for (int megabytes : sizes) {
    const std::string package_url = server.url("/" + package_name(megabytes));
    const std::string curl = "curl -sS --fail --cacert '" + ca + "' -o '" + curl_file.string() +
                             "' '" + package_url + "'";
    const auto series = alternate(
        {{"update download",
          {self, "download", server.url("/record-" + std::to_string(megabytes) + ".json"),
           dir.string()}},
         {"curl -o FILE", {"sh", "-c", "exec " + curl}},
         {"curl -o FILE && sync FILE",
          {"sh", "-c", curl + " && exec sync -d '" + curl_file.string() + "'"}},
         {"update download, Ed form",
          {self, "download", server.url("/record-" + std::to_string(megabytes) + "-legacy.json"),
           dir.string()}}},
        runs, dir, clean);
    std::printf("\n%d MB package download\n", megabytes);
    print_series(series, megabytes);
    std::printf(
        "  update download inside its process: check %.3f s, download to the end of the "
        "body (fetch, hash, write) %.3f s, then flush and verify %.3f s\n",
        printed_median(series[0], 0), printed_median(series[0], 1), printed_median(series[0], 2));
    std::printf("  throughput, update / curl -o FILE: %.2f; update / curl -o FILE && sync: %.2f\n",
                series[1].seconds() / series[0].seconds(),
                series[2].seconds() / series[0].seconds());
  }
  const std::string verifier = (fs::path(self).parent_path() / "update_verify_bench").string();
  const std::string key = (dir / "key.pub").string();
  for (int megabytes : sizes) {
    const std::string package = (dir / package_name(megabytes)).string();
    for (const auto& [form, suffix] :
         {std::pair{"ED", ".minisig"}, std::pair{"Ed, legacy", ".legacy.minisig"}}) {
      const std::string signature = package + suffix;
      const auto series = alternate(
          {{"update_verify_bench", {verifier, package, signature, key}},
           {"minisign -Vm", {"minisign", "-V", "-q", "-m", package, "-x", signature, "-p", key}}},
          runs, dir, {});
      std::printf("\n%d MB package check (%s)\n", megabytes, form);
      print_series(series, megabytes);
      std::printf("  the check inside update_verify_bench: %.3f s\n", printed_median(series[0], 0));
      std::printf("  time, update_verify_bench / minisign -Vm: %.2f\n",
                  series[0].seconds() / series[1].seconds());
    }
  }
  return 0;
}

std::vector<int> parse_sizes(const std::string& text) {
  std::vector<int> sizes;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) sizes.push_back(std::stoi(item));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string self = fs::canonical("/proc/self/exe").string();
  ::signal(SIGPIPE, SIG_IGN);
  if (args.size() == 3 && args[0] == "download") return download(args[1], args[2]);
  std::vector<int> sizes{100, 500};
  if (args.size() == 2 && args[0] == "serve") {
    prepare(args[1], sizes);
    // Blocked before the server's threads start, so that every thread leaves them to sigwait.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    Server server(args[1], sizes);
    for (int megabytes : sizes) {
      const std::string record = "/record-" + std::to_string(megabytes);
      std::printf("record-%d: %s\nrecord-%d-legacy: %s\npackage-%d: %s\n", megabytes,
                  server.url(record + ".json").c_str(), megabytes,
                  server.url(record + "-legacy.json").c_str(), megabytes,
                  server.url("/" + package_name(megabytes)).c_str());
    }
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop, &received);
    return 0;
  }
  if (!args.empty() && args[0] == "run") {
    int runs = 5;
    // Not a fresh temporary folder: the packages and their signatures are kept for later runs.
    fs::path dir = fs::temp_directory_path() / "update-bench";
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
      if (args[i] == "--sizes")
        sizes = parse_sizes(args[i + 1]);
      else if (args[i] == "--runs")
        runs = std::stoi(args[i + 1]);
      else if (args[i] == "--dir")
        dir = args[i + 1];
      else
        give_up("unknown option " + args[i]);
    }
    return run(dir, sizes, runs, self);
  }
  std::cerr << "usage: update_bench run [--sizes 100,500] [--runs 5] [--dir DIR]\n"
               "       update_bench serve DIR\n"
               "       update_bench download RECORD_URL DIR\n";
  return 2;
}
