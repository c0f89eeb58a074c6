// Assembles the application context from the compiled-in configuration.
#include "context/app_context.hpp"

#include "context/capabilities.hpp"
#include "context/embedded.hpp"
#include "context/window_icon.hpp"
#include "support/json.hpp"

namespace context {
namespace {

// The label and url are required: at() throws when they are absent, and create_app_context turns
// that into its error. The other keys fall back to defaults when absent, but a value of the wrong
// type still throws.
framework::WindowConfig window_template(const support::OrderedJson& window) {
  framework::WindowConfig config;
  config.label = window.at("label").get<std::string>();
  config.create = window.value("create", true);
  config.url = {framework::WebviewUrl::Kind::app, window.at("url").get<std::string>()};
  config.title = window.value("title", std::string());
  config.width = window.value("width", 800.0);
  config.height = window.value("height", 600.0);
  // Left empty when the key is absent, so that a reader can tell "not set" from a number and apply
  // its own default, as the preview's sizing does.
  if (window.contains("minWidth")) config.min_width = window.at("minWidth").get<double>();
  if (window.contains("minHeight")) config.min_height = window.at("minHeight").get<double>();
  return config;
}

}  // namespace

std::optional<std::string> embedded_asset(std::string_view path) {
  if (path != "/index.html") return std::nullopt;
  return std::string(embedded::kPlaceholderPage);
}

std::expected<framework::Context, std::string> create_app_context() {
  // This strict pass only decides whether the text is acceptable; its result is not used further.
  // The text is parsed again below into the type that keeps key order.
  auto parsed = support::parse_strict(embedded::kConfigJson);
  if (!parsed) {
    return std::unexpected("the compiled-in configuration is not valid JSON: " +
                           std::string(support::to_text(parsed.error())));
  }
  try {
    const auto config_json = support::OrderedJson::parse(embedded::kConfigJson);
    framework::Context context;
    auto& config = context.config;
    config.product_name = config_json.at("productName").get<std::string>();
    config.version = config_json.at("version").get<std::string>();
    config.identifier = config_json.at("identifier").get<std::string>();
    for (const auto& window : config_json.at("windows")) {
      config.windows.push_back(window_template(window));
    }
    config.plugins = config_json.at("plugins");

    // Only checked here, not stored in the context: a malformed URL stops the start-up with a
    // clear message.
    if (auto development = support::Url::parse(config_json.at("developmentUrl").get<std::string>());
        !development) {
      return std::unexpected("the development URL does not parse: " +
                             std::string(support::message(development.error())));
    }

    // The configuration keeps the version as text, while the package info takes the parsed form.
    auto version = support::parse_version(config.version);
    if (!version) return std::unexpected("the version does not parse: " + config.version);
    const auto& package = config_json.at("package");
    // Filled by position, so the order must follow the struct's members: several are strings, and
    // a swap would still compile.
    context.package_info = framework::PackageInfo{
        config.product_name, *version, package.at("authors").get<std::string>(),
        package.at("description").get<std::string>(), package.at("packageName").get<std::string>()};

    context.authority = permission_authority();
    context.assets = embedded_asset;
    // The width and height must agree with the pixel data: 16 * 16 * 4 = 1024 bytes.
    context.default_window_icon =
        framework::Icon{kWindowIconSize, kWindowIconSize, window_icon_rgba()};
    return context;
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string("the compiled-in configuration is incomplete: ") +
                           error.what());
  }
}

}  // namespace context
