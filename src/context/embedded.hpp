// Data compiled into the program from config/ at build time.
#pragma once

#include <string_view>

namespace context::embedded {

extern const std::string_view kConfigJson;       // the application configuration
extern const std::string_view kPlaceholderPage;  // "/index.html"

}  // namespace context::embedded
