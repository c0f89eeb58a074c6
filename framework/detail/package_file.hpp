// The update component's own: the private file a package is written to as it arrives, from which
// it is verified and its installer started. Not for use outside framework/updater*.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "framework/updater.hpp"

namespace framework::detail {

// A fresh folder made by mkdtemp in the temporary folder (mode 0700; on Windows a drawn name the
// same way, with a protected access list: the user's, and reading for administrators) with one
// file of a fixed name in it, created exclusively without following links, mode 0700. Dropping it
// removes the file and the folder, unless an installer was started from the file; a later start
// removes a folder left behind once it is old enough (framework/detail/package_sweep.hpp).
class PackageFile {
 public:
  // The folder's name: this and mkdtemp's six characters.
  static constexpr std::string_view kFolderPrefix = "brambleton-update-";
  static constexpr std::string_view kFileName = "brambleton-installer";

  static std::expected<std::unique_ptr<PackageFile>, UpdateComponentError> create();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  // Writes all of `bytes` after what was written before.
  std::expected<void, UpdateComponentError> append(std::string_view bytes);
  // Closes the file, without flushing it to the disk (install reads it back and checks its
  // signature again before it starts it); nothing is appended afterwards.
  std::expected<void, UpdateComponentError> close();

  const std::filesystem::path& path() const { return file_; }
  std::uint64_t size() const { return size_; }
  // An installer is about to start from the file: the folder's time is set to now, so that a
  // later start counts the folder's age from here.
  void mark_installer_start() const;
  // An installer was started from the file: it stays when the last owner goes.
  void keep() { kept_ = true; }

 private:
  // The open file as the system holds it, closed or not (platform/<system>/package_file.cpp).
  struct Handle;
  PackageFile(std::filesystem::path folder, std::unique_ptr<Handle> handle);
  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::unique_ptr<Handle> handle_;
  std::uint64_t size_ = 0;
  std::atomic<bool> kept_ = false;
};

}  // namespace framework::detail
