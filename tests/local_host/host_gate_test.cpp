// The host activity gate: leases, the update hold, and a broken lock.
#include "local_host/host_gate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace local_host {
namespace {

TEST(HostActivityGate, HoldWaitsForLeasesAndRefusesNewOnes) {
  auto gate = HostActivityGate::create();
  EXPECT_TRUE(gate->is_idle());
  std::optional<HostLease> first(*gate->try_acquire_lease());
  std::optional<HostLease> second(*gate->try_acquire_lease());
  EXPECT_EQ(gate->lease_count(), 2u);
  EXPECT_FALSE(gate->is_idle());

  auto hold = gate->try_begin_update();
  ASSERT_TRUE(hold.has_value());
  EXPECT_EQ(gate->try_acquire_lease().error(), "HOST_UPDATING");
  EXPECT_EQ(gate->try_begin_update().error(), "HOST_UPDATING");
  EXPECT_EQ(gate->lease_count(), 2u);

  first.reset();
  EXPECT_FALSE(gate->is_idle());
  second.reset();
  EXPECT_TRUE(gate->is_idle());

  { auto ended = std::move(*hold); }
  EXPECT_TRUE(gate->try_acquire_lease().has_value());
  EXPECT_EQ(gate->lease_count(), 0u);  // that lease ended at once
}

TEST(HostActivityGate, IdleDoesNotLookAtTheHold) {
  auto gate = HostActivityGate::create();
  auto hold = gate->try_begin_update();
  ASSERT_TRUE(hold.has_value());
  EXPECT_TRUE(gate->is_idle());
}

TEST(HostActivityGate, ABrokenLockRefusesEverythingForGood) {
  auto gate = HostActivityGate::create();
  std::optional<HostLease> lease(*gate->try_acquire_lease());
  gate->poison();
  EXPECT_EQ(gate->try_acquire_lease().error(), "HOST_UNAVAILABLE");
  EXPECT_EQ(gate->try_begin_update().error(), "HOST_UNAVAILABLE");
  EXPECT_FALSE(gate->is_idle());
  lease.reset();  // ignored: the count stays as it was
  EXPECT_EQ(gate->lease_count(), 1u);
  EXPECT_FALSE(gate->is_idle());
}

TEST(HostActivityGate, LeasesKeepTheGateAliveAndMoveCleanly) {
  std::vector<HostLease> leases;
  std::weak_ptr<HostActivityGate> watched;
  {
    auto gate = HostActivityGate::create();
    watched = gate;
    for (int i = 0; i < 3; ++i) leases.push_back(*gate->try_acquire_lease());
    HostLease moved = std::move(leases.back());
    leases.pop_back();
    EXPECT_EQ(gate->lease_count(), 3u);
  }
  ASSERT_FALSE(watched.expired());
  EXPECT_EQ(watched.lock()->lease_count(), 2u);
  leases.clear();
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace local_host
