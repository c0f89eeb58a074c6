// The framework's error value: a failed framework call answers one of these, never throws.
#pragma once

#include <string>

namespace framework {

struct Error {
  std::string message;  // the description shown to callers, unchanged
};

}  // namespace framework
