// HTTP-date parsing against the C library's calendar (glibc's gmtime_r), an independent oracle;
// POSIX systems only: the Windows C library's takes no time before 1970.
#include <gtest/gtest.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "support/http_date.hpp"

namespace support {
namespace {

// glibc's calendar code is an independent oracle: every form of a gmtime_r-formatted instant must
// parse back to that instant, over the whole accepted range.
TEST(HttpDate, AgreesWithTheCLibraryAcrossTheAcceptedYears) {
  constexpr std::int64_t first = -62'135'596'800;  // 0001-01-01T00:00:00Z
  constexpr std::int64_t last = 253'402'300'799;   // 9999-12-31T23:59:59Z
  constexpr std::int64_t step = 9'876'543;         // ~114 days, not a multiple of a day
  static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::int64_t t = first; t <= last; t += step) {
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
    const int year = tm.tm_year + 1900;
    std::array<char, 64> imf{};
    std::array<char, 64> asc{};
    std::snprintf(imf.data(), imf.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  days[static_cast<std::size_t>(tm.tm_wday)], tm.tm_mday,
                  months[static_cast<std::size_t>(tm.tm_mon)], year, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    std::snprintf(asc.data(), asc.size(), "%s %s %2d %02d:%02d:%02d %04d",
                  days[static_cast<std::size_t>(tm.tm_wday)],
                  months[static_cast<std::size_t>(tm.tm_mon)], tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, year);
    SCOPED_TRACE(imf.data());
    const auto from_imf = parse_http_date(imf.data(), t);
    const auto from_asc = parse_http_date(asc.data(), t);
    ASSERT_TRUE(from_imf.has_value()) << to_string(from_imf.error());
    ASSERT_TRUE(from_asc.has_value()) << to_string(from_asc.error());
    EXPECT_EQ(*from_imf, t);
    EXPECT_EQ(*from_asc, t);
  }
}

}  // namespace
}  // namespace support
