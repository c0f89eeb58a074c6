// The host activity gate: a lease count and an updating flag behind one breakable lock.
#include "local_host/host_gate.hpp"

namespace local_host {

// Counts the work now running and bars new work during an update, both in one record behind one
// lock. Each lease or hold shares ownership of the gate and undoes its own step when it is
// destroyed or assigned over. A moved-from one has a null pointer and undoes nothing, so each step
// is undone once.
HostLease& HostLease::operator=(HostLease&& other) noexcept {
  if (this != &other) {
    if (gate_) gate_->release_lease();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

HostLease::~HostLease() {
  if (gate_) gate_->release_lease();
}

UpdateHold& UpdateHold::operator=(UpdateHold&& other) noexcept {
  if (this != &other) {
    if (gate_) gate_->end_update();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

UpdateHold::~UpdateHold() {
  if (gate_) gate_->end_update();
}

std::shared_ptr<HostActivityGate> HostActivityGate::create() {
  return std::shared_ptr<HostActivityGate>(new HostActivityGate());
}

std::expected<HostLease, std::string> HostActivityGate::try_acquire_lease() {
  auto fields = fields_.lock();
  if (fields.poisoned()) return std::unexpected(std::string(kHostUnavailable));
  if (fields->updating) return std::unexpected(std::string(kHostUpdating));
  ++fields->lease_count;
  return HostLease(shared_from_this());
}

std::expected<UpdateHold, std::string> HostActivityGate::try_begin_update() {
  auto fields = fields_.lock();
  if (fields.poisoned()) return std::unexpected(std::string(kHostUnavailable));
  if (fields->updating) return std::unexpected(std::string(kHostUpdating));
  // Leases already out don't stop an update from beginning. From here no new one is granted, so
  // the count can only fall, and is_idle turns true once the last is returned.
  fields->updating = true;
  return UpdateHold(shared_from_this());
}

bool HostActivityGate::is_idle() {
  auto fields = fields_.lock();
  return !fields.poisoned() && fields->lease_count == 0;
}

std::uint64_t HostActivityGate::lease_count() {
  auto fields = fields_.lock();
  return fields->lease_count;
}

void HostActivityGate::release_lease() {
  auto fields = fields_.lock();
  // The count is unsigned, so the test for zero keeps it from wrapping round.
  if (!fields.poisoned() && fields->lease_count > 0) --fields->lease_count;
}

void HostActivityGate::end_update() {
  auto fields = fields_.lock();
  if (!fields.poisoned()) fields->updating = false;
}

}  // namespace local_host
