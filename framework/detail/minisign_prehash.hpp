// The update component's own: a prehashed minisign check ("ED") fed on a thread of its own, so
// that hashing a package overlaps its transfer instead of adding to it. Not for use outside
// framework/updater*.cpp.
//
//   auto prehash = BackgroundPrehash::start(check);  // the system's text when no thread starts
//   for (each frame, in order) (*prehash)->add(frame);
//   (*prehash)->finish();  // everything added is in the check; then check.finish(file)
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "framework/detail/minisign.hpp"

namespace framework::detail {

// The bytes pass through a ring of fixed size: add() copies them in and waits only when the ring
// is full; the worker hashes what has come in once there is a batch of it (or the end), waking the
// other side only when it waits. Dropped without finish(), it gives up: what is still in the ring
// is not hashed.
class BackgroundPrehash {
 public:
  static constexpr std::size_t kRingBytes = 2 * 1024 * 1024;
  static constexpr std::size_t kBatchBytes = 256 * 1024;

  // `check` must be prehashed and outlive the returned object (or its finish()).
  static std::expected<std::unique_ptr<BackgroundPrehash>, std::string> start(MinisignCheck& check);
  BackgroundPrehash(const BackgroundPrehash&) = delete;
  BackgroundPrehash& operator=(const BackgroundPrehash&) = delete;
  ~BackgroundPrehash();

  // The next bytes of the file, in order.
  void add(std::string_view bytes);
  // Returns once everything added is in the check.
  void finish();

 private:
  explicit BackgroundPrehash(MinisignCheck& check);
  void run();

  MinisignCheck& check_;  // used by the worker only, until finish() returns
  std::unique_ptr<char[]> ring_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a batch has come in, or the end
  std::condition_variable room_;   // part of the ring was hashed
  std::uint64_t added_ = 0;        // guarded by mutex_; bytes added in all
  std::uint64_t hashed_ = 0;       // guarded by mutex_; bytes hashed in all
  bool ended_ = false;             // guarded by mutex_
  bool abandoned_ = false;         // guarded by mutex_
  bool adder_waiting_ = false;     // guarded by mutex_
  bool hasher_waiting_ = false;    // guarded by mutex_
  std::thread worker_;
};

}  // namespace framework::detail
