// The application context the framework runs with, assembled from the data compiled in from
// config/ (identity, window template, plugin settings, placeholder page, icon, package info).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace context {

// Built once, on the context thread at start-up. Fails only if the compiled-in data is broken.
std::expected<framework::Context, std::string> create_app_context();

// The embedded asset at `path` ("/index.html"); nothing for any other path.
std::optional<std::string> embedded_asset(std::string_view path);

}  // namespace context
