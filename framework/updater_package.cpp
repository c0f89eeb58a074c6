// The downloaded package as the update component hands it out: a share of the private package
// file (platform/posix/package_file.cpp, platform/win32/package_file.cpp).
#include <utility>

#include "framework/detail/package_file.hpp"

namespace framework {
namespace detail {

DownloadedPackage adopt_package(std::shared_ptr<PackageFile> file) {
  return DownloadedPackage(std::move(file));
}

}  // namespace detail

DownloadedPackage::DownloadedPackage(std::shared_ptr<detail::PackageFile> file)
    : file_(std::move(file)) {}

const std::filesystem::path& DownloadedPackage::path() const {
  return file_->path();
}

std::uint64_t DownloadedPackage::size() const {
  return file_->size();
}

}  // namespace framework
