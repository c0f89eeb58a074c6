// A lock with one permit that is only ever tried, never waited for. The permit is a move-only
// value: it may be taken on one thread and given back on another (which a mutex may not do), and
// it is given back when it is destroyed, on every way out, unwinding included.
//
//   SinglePermit lock;
//   auto permit = lock.try_acquire();   // std::nullopt while another holder has it
//   if (!permit) return busy();
//   spawn([permit = std::move(*permit)] { ... });   // given back when the task ends
#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace support {

class SinglePermit {
 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    friend class SinglePermit;
    explicit Permit(SinglePermit& owner) : owner_(&owner) {}
    void release() noexcept {
      if (owner_ != nullptr)
        std::exchange(owner_, nullptr)->taken_.store(false, std::memory_order_release);
    }
    SinglePermit* owner_;
  };

  SinglePermit() = default;
  SinglePermit(const SinglePermit&) = delete;
  SinglePermit& operator=(const SinglePermit&) = delete;

  // The permit when it is free; never waits. The lock must outlive every permit it gives.
  std::optional<Permit> try_acquire() noexcept {
    if (taken_.exchange(true, std::memory_order_acquire)) return std::nullopt;
    return Permit(*this);
  }

  bool available() const noexcept { return !taken_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> taken_{false};
};

}  // namespace support
