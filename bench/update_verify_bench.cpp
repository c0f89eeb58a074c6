// One check of a package file against its minisign signature, as the update component makes it
// before an install, in a program that loads nothing else, so that its whole run is the check:
//   update_verify_bench FILE SIGNATURE_FILE PUBLIC_KEY_FILE
// Prints the seconds the check took inside the process; update_bench times the whole process.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/detail/minisign.hpp"
#include "support/base64.hpp"

namespace {

std::string base64_of_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return support::base64_encode(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: update_verify_bench FILE SIGNATURE_FILE PUBLIC_KEY_FILE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto verified =
      framework::verify_minisign_file(argv[1], base64_of_file(argv[2]), base64_of_file(argv[3]));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!verified) {
    std::fprintf(stderr, "update_verify_bench: %s\n", verified.error().text.c_str());
    return 1;
  }
  std::printf("%.4f\n", took.count());
  return 0;
}
