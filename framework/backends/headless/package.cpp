// Stand-in update packages for tests of what holds them.
#include <memory>
#include <utility>

#include "framework/backends/headless/headless.hpp"
#include "framework/detail/package_file.hpp"

namespace framework::headless {

// Writes `bytes` into a newly created package file, closes it, then hands shared ownership to
// adopt_package, whose result is the answer. The first step that fails ends the work, and its text
// becomes the returned Error's.
std::expected<DownloadedPackage, Error> stored_package(std::string_view bytes) {
  auto file = detail::PackageFile::create();
  if (!file) return std::unexpected(Error{file.error().text});
  if (auto written = (*file)->append(bytes); !written) {
    return std::unexpected(Error{written.error().text});
  }
  if (auto closed = (*file)->close(); !closed) return std::unexpected(Error{closed.error().text});
  return detail::adopt_package(std::shared_ptr<detail::PackageFile>(std::move(*file)));
}

}  // namespace framework::headless
