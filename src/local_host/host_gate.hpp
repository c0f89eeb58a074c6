// The host activity gate keeps local-host work and the installation of an update apart: work
// holds a lease, an installation holds the gate as updating and waits until no lease is left.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "support/poison_mutex.hpp"

namespace local_host {

inline constexpr std::string_view kHostUnavailable = "HOST_UNAVAILABLE";
inline constexpr std::string_view kHostUpdating = "HOST_UPDATING";

class HostActivityGate;

// Ends with the work that holds it: gives its lease back, on every way out.
class HostLease {
 public:
  explicit HostLease(std::shared_ptr<HostActivityGate> gate) : gate_(std::move(gate)) {}
  HostLease(HostLease&&) noexcept = default;
  HostLease& operator=(HostLease&&) noexcept;
  ~HostLease();

 private:
  std::shared_ptr<HostActivityGate> gate_;
};

// Held by an installation: while alive, no lease is granted.
class UpdateHold {
 public:
  explicit UpdateHold(std::shared_ptr<HostActivityGate> gate) : gate_(std::move(gate)) {}
  UpdateHold(UpdateHold&&) noexcept = default;
  UpdateHold& operator=(UpdateHold&&) noexcept;
  ~UpdateHold();

 private:
  std::shared_ptr<HostActivityGate> gate_;
};

class HostActivityGate : public std::enable_shared_from_this<HostActivityGate> {
 public:
  static std::shared_ptr<HostActivityGate> create();

  // Refusals: "HOST_UNAVAILABLE" when the gate's lock is broken, else "HOST_UPDATING".
  std::expected<HostLease, std::string> try_acquire_lease();
  std::expected<UpdateHold, std::string> try_begin_update();
  // No lease held (a hold does not count); false when the lock is broken.
  bool is_idle();

  std::uint64_t lease_count();  // for tests and diagnostics
  void poison() { fields_.poison(); }

 private:
  friend class HostLease;
  friend class UpdateHold;
  HostActivityGate() = default;
  void release_lease();
  void end_update();

  struct Fields {
    std::uint64_t lease_count = 0;
    bool updating = false;
  };
  support::PoisonMutex<Fields> fields_;
};

// The shared record through which the local-host state and the update service reach one gate.
struct HostGateHolder {
  std::shared_ptr<HostActivityGate> gate = HostActivityGate::create();
};

// Managed state of the update service's side of the gate. Never registered on this platform.
struct HostGateState {
  std::shared_ptr<HostGateHolder> holder;
};

}  // namespace local_host
