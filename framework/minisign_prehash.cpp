// The prehashed minisign check's feeding thread: a ring the download copies frames into and a
// worker that hashes them in batches.
#include "framework/detail/minisign_prehash.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace framework::detail {

// Runs the worker on the raw address, which stays good because the object lives on the heap and
// only its `unique_ptr` moves. If the thread can't start, the destructor finds `worker_` not
// joinable and skips the join.
std::expected<std::unique_ptr<BackgroundPrehash>, std::string> BackgroundPrehash::start(
    MinisignCheck& check) {
  auto prehash = std::unique_ptr<BackgroundPrehash>(new BackgroundPrehash(check));
  try {
    prehash->worker_ = std::thread([raw = prehash.get()] { raw->run(); });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return prehash;
}

BackgroundPrehash::BackgroundPrehash(MinisignCheck& check)
    : check_(check), ring_(std::make_unique<char[]>(kRingBytes)) {}

// `abandoned_` makes the worker drop bytes it has not yet claimed; a batch already claimed is
// still hashed before the join returns.
BackgroundPrehash::~BackgroundPrehash() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  finish();
}

void BackgroundPrehash::add(std::string_view bytes) {
  while (!bytes.empty()) {
    std::uint64_t at = 0;
    std::size_t room = 0;
    {
      std::unique_lock lock(mutex_);
      adder_waiting_ = true;
      // Blocks while the ring is full. `kBatchBytes` must not exceed `kRingBytes`, or a full ring
      // would leave both threads waiting.
      room_.wait(lock, [this] { return added_ - hashed_ < kRingBytes; });
      adder_waiting_ = false;
      at = added_;
      room = kRingBytes - static_cast<std::size_t>(added_ - hashed_);
    }
    // The worker reads only below `added_`, so the free part of the ring is the adder's alone.
    const std::size_t offset = static_cast<std::size_t>(at % kRingBytes);
    // A copy stops at the ring's end: with 100 bytes left there and 300 to add, this pass takes
    // 100 and the next puts 200 at the start, if there is room.
    const std::size_t piece = std::min({bytes.size(), room, kRingBytes - offset});
    std::memcpy(ring_.get() + offset, bytes.data(), piece);
    bytes.remove_prefix(piece);
    std::lock_guard lock(mutex_);
    added_ += piece;
    if (hasher_waiting_ && added_ - hashed_ >= kBatchBytes) ready_.notify_one();
  }
}

void BackgroundPrehash::finish() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  ready_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void BackgroundPrehash::run() {
  for (;;) {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    {
      std::unique_lock lock(mutex_);
      hasher_waiting_ = true;
      // `ended_` lets a last batch shorter than `kBatchBytes` through.
      ready_.wait(lock, [this] { return added_ - hashed_ >= kBatchBytes || ended_; });
      hasher_waiting_ = false;
      from = hashed_;
      to = added_;
      if (from == to || abandoned_) return;  // ended, and everything hashed (or given up)
    }
    while (from < to) {
      const std::size_t offset = static_cast<std::size_t>(from % kRingBytes);
      const std::size_t piece = std::min(static_cast<std::size_t>(to - from), kRingBytes - offset);
      check_.add({ring_.get() + offset, piece});
      from += piece;
    }
    std::lock_guard lock(mutex_);
    // Moves only after hashing, since this is what lets `add` overwrite those bytes.
    hashed_ = to;
    if (adder_waiting_) room_.notify_one();
  }
}

}  // namespace framework::detail
