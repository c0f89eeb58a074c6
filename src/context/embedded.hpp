// Data compiled into the program from config/ at build time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace context::embedded {

extern const std::string_view kConfigJson;                          // the application configuration
extern const std::span<const std::uint8_t> kPlaceholderPageBrotli;  // "/index.html", compressed

}  // namespace context::embedded
