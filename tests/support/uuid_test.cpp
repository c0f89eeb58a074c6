// Tests of version-4 UUID generation and validation.
#include "support/uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/os_random.hpp"
#include "tests/fixtures/uuid_form.hpp"

namespace support {
namespace {

using fixtures::is_uuid_v4;

TEST(Uuid, LayoutOfGivenBytes) {
  struct Case {
    std::array<std::uint8_t, 16> bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e,
        0x0f},
       "00010203-0405-4607-8809-0a0b0c0d0e0f"},
      {{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x17, 0x28, 0x39, 0x4A, 0x5B, 0x6C, 0x7D, 0x8E, 0x9F,
        0xA0},
       "a1b2c3d4-e5f6-4728-b94a-5b6c7d8e9fa0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const std::string text = uuid_v4_from_bytes(c.bytes);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(is_uuid_v4(text));
  }
}

TEST(Uuid, Validation) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"a1b2c3d4-e5f6-4728-b94a-5b6c7d8e9fa0", true},
      {"a1b2c3d4-e5f6-4728-894a-5b6c7d8e9fa0", true},
      {"a1b2c3d4-e5f6-4728-994a-5b6c7d8e9fa0", true},
      {"a1b2c3d4-e5f6-4728-a94a-5b6c7d8e9fa0", true},
      {"A1B2C3D4-E5F6-4728-B94A-5B6C7D8E9FA0", false},  // only the lower-case form is produced
      {"a1b2c3d4-e5f6-1728-b94a-5b6c7d8e9fa0", false},  // version 1
      {"a1b2c3d4-e5f6-4728-794a-5b6c7d8e9fa0", false},  // NCS variant
      {"a1b2c3d4-e5f6-4728-c94a-5b6c7d8e9fa0", false},  // Microsoft variant
      {"a1b2c3d4e5f64728b94a5b6c7d8e9fa0", false},
      {"a1b2c3d4-e5f6-4728-b94a-5b6c7d8e9fa", false},
      {"a1b2c3d4-e5f6-4728-b94a-5b6c7d8e9fa00", false},
      {"{a1b2c3d4-e5f6-4728-b94a-5b6c7d8e9fa0}", false},
      {"a1b2c3d4-e5f6-4728-b94a_5b6c7d8e9fa0", false},
      {"a1b2c3d4-e5f6-4728-b94a-5b6c7d8e9fg0", false},
      {"a1b2c3d-4e5f6-4728-b94a-5b6c7d8e9fa0", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(is_uuid_v4(c.text), c.valid);
  }
}

TEST(Uuid, NewOnesAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  // Every position that holds random bits should take more than one value over many draws.
  std::array<std::set<char>, 36> values_at;
  for (int i = 0; i < 5000; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_TRUE(is_uuid_v4(id)) << id;
    EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    for (std::size_t p = 0; p < id.size(); ++p) values_at[p].insert(id[p]);
  }
  for (std::size_t p = 0; p < values_at.size(); ++p) {
    SCOPED_TRACE(p);
    if (p == 8 || p == 13 || p == 18 || p == 23 || p == 14) {
      EXPECT_EQ(values_at[p].size(), 1u);
    } else if (p == 19) {
      EXPECT_EQ(values_at[p].size(), 4u);
    } else {
      EXPECT_EQ(values_at[p].size(), 16u);
    }
  }
}

TEST(Uuid, ConcurrentFirstUseIsSafe) {
  constexpr int threads = 8;
  constexpr int per_thread = 500;
  std::vector<std::vector<std::string>> made(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&made, t] {
      for (int i = 0; i < per_thread; ++i)
        made[static_cast<std::size_t>(t)].push_back(new_uuid_v4());
    });
  }
  for (auto& w : workers) w.join();
  std::set<std::string> all;
  for (const auto& list : made) {
    for (const auto& id : list) {
      EXPECT_TRUE(is_uuid_v4(id));
      all.insert(id);
    }
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));
}

TEST(Uuid, OperatingSystemRandomSourceFills) {
  std::array<std::uint8_t, 4096> buffer{};
  ASSERT_TRUE(fill_os_random(buffer));
  // 4096 random bytes without a single non-zero one would mean nothing was written.
  EXPECT_TRUE(std::any_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b != 0; }));
  // Two fills differ.
  std::array<std::uint8_t, 32> first{};
  std::array<std::uint8_t, 32> second{};
  ASSERT_TRUE(fill_os_random(first));
  ASSERT_TRUE(fill_os_random(second));
  EXPECT_NE(first, second);
  EXPECT_TRUE(fill_os_random(std::span<std::uint8_t>()));
}

}  // namespace
}  // namespace support
