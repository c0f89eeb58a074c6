// The HTTP client's cost per body shape, from the tests' loopback HTTPS server in this process:
// a plain body in 16 KiB pieces, the same bytes in tiny TLS records, in tiny chunks (three records
// each), in tiny chunks packed many to a record, and a gzip transfer coding the client never asked
// for (256 MiB of zeros, 256 KiB on the wire; read up to 64 MiB). For each: bytes and frames
// taken, the wall time and the CPU time of the reading thread.
//
//   http_frames_bench [tiny body bytes, default 1000000]
#include <time.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/http_client.hpp"
#include "tests/fixtures/https_server.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace {

using fixtures::HttpsServer;

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string gzip_of_zeros(std::size_t size) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (std::size_t done = 0; done < size; done += zeros.size()) {
    stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(zeros.size());
    const int flush = done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t tiny = argc > 1 ? std::stoul(argv[1]) : 1'000'000;
  const fixtures::TempDir dir;
  auto certificates = fixtures::TestCertificates::make(dir.path());
  if (!certificates) {
    std::fprintf(stderr, "%s\n", certificates.error().c_str());
    return 1;
  }
  auto server = HttpsServer::start(*certificates);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  std::string packed;
  for (std::size_t i = 0; i < tiny; ++i) packed += "1\r\nx\r\n";
  packed += "0\r\n\r\n";
  const std::string body(tiny, 'x');
  (*server)->route("/plain", {.body = std::string(32 << 20, 'x')});
  (*server)->route("/tiny-records", {.body = body, .write_size = 16});
  (*server)->route("/tiny-chunks", {.body = body, .chunked = true, .write_size = 16});
  (*server)->route("/packed-chunks",
                   {.headers = {{"Transfer-Encoding", "chunked"}}, .body = packed});
  (*server)->route("/gzip", {.headers = {{"Transfer-Encoding", "gzip"}},
                             .body = gzip_of_zeros(std::size_t{256} << 20),
                             .chunked = true});

  support::http::Settings settings;
  settings.extra_ca_file = certificates->ca();
  settings.system_ca_file = certificates->ca();
  auto client = support::http::Client::make(settings);
  if (!client) return 1;
  constexpr std::size_t kCap = std::size_t{64} << 20;
  std::printf("%-14s %10s %8s %9s %9s  %s\n", "body", "bytes", "frames", "wall s", "cpu s",
              "ended by");
  for (const char* path : {"/plain", "/tiny-records", "/tiny-chunks", "/packed-chunks", "/gzip"}) {
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = thread_cpu_seconds();
    std::size_t bytes = 0;
    std::size_t frames = 0;
    std::string end = "the end of the body";
    auto response = client->send({.url = (*server)->url(path)});
    if (!response) {
      end = response.error().describe();
    } else {
      for (;;) {
        auto frame = response->next_frame();
        if (!frame) {
          end = frame.error().describe();
          break;
        }
        if (!*frame) break;
        bytes += (*frame)->size();
        ++frames;
        if (bytes > kCap) {
          end = "the 64 MiB cap";
          break;
        }
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    std::printf("%-14s %10zu %8zu %9.3f %9.3f  %s\n", path, bytes, frames, seconds,
                thread_cpu_seconds() - cpu, end.c_str());
  }
  return 0;
}
