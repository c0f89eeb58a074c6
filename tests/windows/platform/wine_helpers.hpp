// What the Windows platform tests share besides the tree's fixtures: names, records, and the helper
// program started as a second process.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform_testing {

// A name no other test or run uses at the same time.
std::wstring unique_name(std::wstring_view stem);

std::filesystem::path helper_program();
// Waits (in real time, bounded) until the file exists.
bool wait_for_file(const std::filesystem::path& path,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));

// Texts written one after another, each ended by a NUL (how the helper records arguments).
std::vector<std::string> split_records(const std::string& bytes);

// A started helper process; the handle goes with the object.
class Process {
 public:
  // Starts `program` with `arguments` (argv[0] first, quoted by the framework's rules) and, when
  // given, these variables added to the environment.
  Process(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
          const std::map<std::wstring, std::wstring>& environment = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool started() const { return process_ != nullptr; }
  // The exit code, or nothing when the process did not end within `limit`.
  std::optional<DWORD> wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  HANDLE process_ = nullptr;
};

}  // namespace platform_testing
