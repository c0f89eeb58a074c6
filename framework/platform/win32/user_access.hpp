// This process's user and access lists for it: who the single instance's objects and the update
// package's folder are for. Windows only.
#pragma once

#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/error.hpp"

namespace framework::win32 {

// The user of this process's token: the SID and its text ("S-1-5-21-..."), which names objects and
// access lists. An elevated process of the user has the same.
struct ProcessUser {
  std::vector<BYTE> sid;
  std::wstring text;
};
std::expected<ProcessUser, Error> own_user();

struct LocalFreer {
  void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreer>;

// The security descriptor that the SDDL text `sddl` describes.
std::expected<SecurityDescriptor, Error> security_descriptor(std::wstring_view sddl);

}  // namespace framework::win32
