// Tests of HTTP-date parsing and of the saturating time arithmetic used for deadlines.
#include "support/http_date.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "support/time_math.hpp"

namespace support {
namespace {

// Feeds date texts and time values through parse_http_date and the saturating arithmetic, and
// compares the results with values written out in tables. The date tests pass the current time in
// as an argument, so no result depends on the day they run; it matters for two-digit years, whose
// century is chosen relative to it. A date comes back either as seconds since 1970 or as an error.
// The arithmetic tests work at the limits of each type, where plain operators would overflow, and
// also check that results within range stay exact.
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
// With this as the present, a two-digit 94 means 1994 and 16 means 2016, while 15 June 74 means
// 2074 up to noon and 1974 from one second later.
constexpr std::int64_t now_2024 = 1'718'452'800;  // Sat, 15 Jun 2024 12:00:00 GMT

TEST(HttpDate, ParsesEachForm) {
  struct Case {
    std::string_view text;
    std::int64_t expected;
  };
  // Instants before 1970 are negative, so a result of -1 is a real date here and no sign of
  // failure. For the leap second, 23:59:60 on 31 Dec 2016 gives 1'483'228'799, the same as
  // 23:59:59; the next midnight is 1'483'228'800. The clamp also keeps the last second of 9999
  // inside the accepted years.
  const Case cases[] = {
      // The three forms of the same instant.
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784'111'777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784'111'777},
      {"Sun Nov  6 08:49:37 1994", 784'111'777},
      {"Sun Nov 06 08:49:37 1994", 784'111'777},  // asctime's day may also be two digits
      // Around the epoch and at the ends of the accepted years.
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Mon, 01 Jan 0001 00:00:00 GMT", -62'135'596'800},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253'402'300'799},
      {"Fri Dec 31 23:59:59 9999", 253'402'300'799},
      // A leap second counts as second 59 and never rolls the date over.
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1'483'228'799},
      {"Fri, 31 Dec 9999 23:59:60 GMT", 253'402'300'799},
      {"Saturday, 31-Dec-16 23:59:60 GMT", 1'483'228'799},
      // Feb 29 in leap years, including the 400-year rule.
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951'825'600},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1'709'164'800},
      {"Thu Feb 29 00:00:00 2024", 1'709'164'800},
      {"Thursday, 29-Feb-24 00:00:00 GMT", 1'709'164'800},
      {"Tue, 29 Feb 2400 00:00:00 GMT", 13'574'563'200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_http_date(c.text, now_2024);
    // Guards the dereference below. A failed ASSERT leaves the whole test, so the rows after a
    // refused one are not run; the error is read for the message only when the check fails.
    ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(HttpDate, RefusesEverythingOutsideTheGrammar) {
  struct Case {
    std::string_view text;
    HttpDateError error;
  };
  using enum HttpDateError;
  // The errors separate a text of the wrong shape from one whose shape is right but whose numbers,
  // year or weekday are not. The row with a trailing NUL gives its length, 29 characters plus the
  // NUL, because a plain literal would end at the NUL and be a valid date. 31 Nov 1994 is paired
  // with Thursday, the weekday of 1 December, so a parser that rolled the day over would accept
  // it. Year 0000 carries its correct weekday, Saturday, so only the year is at fault.
  const Case cases[] = {
      {"", malformed},
      {"Sun", malformed},
      {"Sun,", malformed},
      {"sun, 06 Nov 1994 08:49:37 GMT", malformed},
      {"SUN, 06 Nov 1994 08:49:37 GMT", malformed},
      {"Sun, 06 nov 1994 08:49:37 GMT", malformed},
      {"Sun, 06 NOV 1994 08:49:37 GMT", malformed},
      {"Sun 06 Nov 1994 08:49:37 GMT", malformed},  // missing comma
      {"Sun,06 Nov 1994 08:49:37 GMT", malformed},
      {"Sun,  06 Nov 1994 08:49:37 GMT", malformed},
      {"Sun, 06  Nov 1994 08:49:37 GMT", malformed},
      {"Sun, 06 Nov 1994  08:49:37 GMT", malformed},
      {" Sun, 06 Nov 1994 08:49:37 GMT", malformed},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", malformed},
      {"Sun, 06 Nov 1994 08:49:37 GMT\r\n", malformed},
      {"Sun, 06 Nov 1994 08:49:37\tGMT", malformed},
      {std::string_view("Sun, 06 Nov 1994 08:49:37 GMT\0", 30), malformed},
      {"Sun, 06 Nov 1994 08:49:37 GMTx", malformed},
      {"Sun, 06 Nov 1994 08:49:37", malformed},
      {"Sun, 06 Nov 1994 08:49:37 UTC", malformed},
      {"Sun, 06 Nov 1994 08:49:37 gmt", malformed},
      {"Sun, 06 Nov 1994 08:49:37 +0000", malformed},
      {"Sun, 06 Nov 1994 08:49:37 Z", malformed},
      {"Sun, 6 Nov 1994 08:49:37 GMT", malformed},
      {"Sun, 06 Nov 94 08:49:37 GMT", malformed},
      {"Sun, 06 Nov 01994 08:49:37 GMT", malformed},
      {"Sun, 06 Nov +994 08:49:37 GMT", malformed},
      {"Sun, 06 Nov 1994 8:49:37 GMT", malformed},
      {"Sun, 06 Nov 1994 08:49 GMT", malformed},
      {"Sun, 06 Nov 1994 08:49:37.5 GMT", malformed},
      {"Sun, 06 November 1994 08:49:37 GMT", malformed},
      {"Sun, 06-Nov-94 08:49:37 GMT", malformed},  // short day name in the rfc850 layout
      {"Sunday, 06 Nov 1994 08:49:37 GMT", malformed},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", malformed},
      {"Sunday, 6-Nov-94 08:49:37 GMT", malformed},
      {"sunday, 06-Nov-94 08:49:37 GMT", malformed},
      {"Sunday, 06-nov-94 08:49:37 GMT", malformed},
      {"Sunday 06-Nov-94 08:49:37 GMT", malformed},
      {"Sunday, 06-Nov-94 08:49:37", malformed},
      {"Sunday, 06-Nov-94 08:49:37 UTC", malformed},
      {"Sun Nov 6 08:49:37 1994", malformed},
      {"Sun Nov   6 08:49:37 1994", malformed},
      {"Sun Nov  06 08:49:37 1994", malformed},
      {"Sun Nov  6 08:49:37 94", malformed},
      {"Sun Nov  6 08:49:37 1994 GMT", malformed},
      {"Sun  Nov  6 08:49:37 1994", malformed},
      {"sun Nov  6 08:49:37 1994", malformed},
      {"Sun Nov  6 08:49:37  1994", malformed},
      {"2024-06-15T12:00:00Z", malformed},
      {"784111777", malformed},
      {"Sun, 06 Nov 1994 24:00:00 GMT", invalid_date},
      {"Sun, 06 Nov 1994 08:60:00 GMT", invalid_date},
      {"Sun, 06 Nov 1994 08:49:61 GMT", invalid_date},
      {"Sun, 00 Nov 1994 08:49:37 GMT", invalid_date},
      {"Thu, 31 Nov 1994 08:49:37 GMT", invalid_date},
      {"Sun, 32 Jan 2023 00:00:00 GMT", invalid_date},
      {"Sun Nov  0 08:49:37 1994", invalid_date},
      {"Sat, 01 Jan 0000 00:00:00 GMT", year_out_of_range},
      {"Mon, 06 Nov 1994 08:49:37 GMT", wrong_weekday},
      {"Monday, 06-Nov-94 08:49:37 GMT", wrong_weekday},
      {"Mon Nov  6 08:49:37 1994", wrong_weekday},
  };
  for (const auto& c : cases) {
    // The quotes make leading and trailing blanks visible in a failure message, since several rows
    // differ from a valid date only by one.
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    const auto parsed = parse_http_date(c.text, now_2024);
    ASSERT_FALSE(parsed.has_value()) << *parsed;
    EXPECT_EQ(parsed.error(), c.error) << to_string(parsed.error());
  }
}

TEST(HttpDate, Feb29OnlyInLeapYears) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // The refused rows name the weekday of 1 March of their year: Thursday in 1900, Monday in 2100,
  // Wednesday in 2023. A parser that turned 29 February into 1 March would find the weekday right,
  // so these rows fail only if the day is checked against the length of the month.
  const Case cases[] = {
      {"Tue, 29 Feb 2000 00:00:00 GMT", true},  // divisible by 400
      {"Thu, 29 Feb 2024 00:00:00 GMT", true},  // divisible by 4
      {"Tue, 29 Feb 2400 00:00:00 GMT", true},
      {"Thu, 29 Feb 1900 00:00:00 GMT", false},  // divisible by 100, not 400
      {"Mon, 29 Feb 2100 00:00:00 GMT", false},
      {"Wed, 29 Feb 2023 00:00:00 GMT", false},
      {"Wed Feb 29 00:00:00 2023", false},
      {"Wednesday, 29-Feb-23 00:00:00 GMT", false},
      {"Tue, 28 Feb 2023 00:00:00 GMT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_http_date(c.text, now_2024);
    EXPECT_EQ(parsed.has_value(), c.valid);
    // The EXPECT above does not stop the test, so a row wrongly accepted still gets here, and
    // reading error() from a result that holds a value is not allowed.
    if (!c.valid && !parsed) {
      EXPECT_EQ(parsed.error(), HttpDateError::invalid_date);
    }
  }
}

TEST(HttpDate, Rfc850TwoDigitYearIsNeverMoreThanFiftyYearsAhead) {
  struct Case {
    std::string_view text;
    std::int64_t now;
    // The marker is also the true value of 31 Dec 1969 23:59:59, so no row may expect that
    // instant.
    std::int64_t expected;  // or -1 when refused
  };
  // The fifty-year limit is counted to the second: 3'296'289'600 less now_2024 is 1'577'836'800,
  // which is the 18'262 days from 15 June 2024 to 15 June 2074. With the clock at int64_max the
  // present is taken as the end of 9999, so 99 is 9999. For 00, Saturday fits 1 January 10000 but
  // not 9900, so the row is refused whichever century is taken. With int64_min the present is year
  // 1, and 01 is 0001.
  const Case cases[] = {
      // 2094 would be 70 years ahead of 2024: the past 1994 is meant.
      {"Sunday, 06-Nov-94 08:49:37 GMT", now_2024, 784'111'777},
      // Exactly 50 years ahead stays in the future; one second more goes back a century. The
      // weekday is checked against the resolved year.
      {"Friday, 15-Jun-74 12:00:00 GMT", now_2024, 3'296'289'600},
      {"Saturday, 15-Jun-74 12:00:01 GMT", now_2024, 140'529'601},
      {"Friday, 15-Jun-74 12:00:01 GMT", now_2024, -1},
      // Earlier this year, and a past year whose next occurrence is too far ahead.
      {"Tuesday, 02-Jan-24 03:04:05 GMT", now_2024, 1'704'164'645},
      {"Monday, 01-May-23 00:00:00 GMT", now_2024, 1'682'899'200},
      // Forty years ahead is taken as the future, not as sixty years ago.
      {"Wednesday, 01-Jan-10 00:00:00 GMT", 3'155'760'000 /* 2070 */, 4'417'977'600},
      // Clocks outside the accepted years are clamped; the result must still be in range.
      {"Friday, 31-Dec-99 00:00:00 GMT", int64_max, 253'402'214'400},
      {"Saturday, 01-Jan-00 00:00:00 GMT", int64_max, -1},
      {"Monday, 01-Jan-01 00:00:00 GMT", int64_min, -62'135'596'800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " at " << c.now);
    const auto parsed = parse_http_date(c.text, c.now);
    // A refused row accepts whichever error comes back; only the absence of a value is checked.
    if (c.expected == -1) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
      EXPECT_EQ(*parsed, c.expected);
    }
  }
}

TEST(TimeMath, IntegersSaturateAtBothEnds) {
  struct Case {
    std::int64_t a, b, sum, difference;
  };
  // Some rows reach a limit exactly and others pass it. -1 minus int64_min is exactly int64_max,
  // while 0 minus int64_min is one more and is clamped. -2 minus int64_max is one below int64_min
  // and is clamped the other way. The opposite limits add up to -1 without clamping.
  const Case cases[] = {
      {5, -7, -2, 12},
      {int64_max, 1, int64_max, int64_max - 1},
      {int64_max, int64_max, int64_max, 0},
      {int64_min, -1, int64_min, int64_min + 1},
      {int64_min, int64_min, int64_min, 0},
      {int64_max, int64_min, -1, int64_max},
      {int64_min, int64_max, -1, int64_min},
      {0, int64_min, int64_min, int64_max},
      {-1, int64_min, int64_min, int64_max},
      {-2, int64_max, int64_max - 2, int64_min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum);
    // Addition must give the same sum in either order, though the overflow test may look at just
    // one operand's sign. The difference is checked for a - b only.
    EXPECT_EQ(saturating_add(c.b, c.a), c.sum);
    EXPECT_EQ(saturating_sub(c.a, c.b), c.difference);
  }
  // Signed overflow is an error in a constant expression, so this line compiles only if the
  // function avoids the overflow rather than repairing it afterwards.
  static_assert(saturating_add(int64_max, 1) == int64_max);

  constexpr std::uint64_t uint64_max = std::numeric_limits<std::uint64_t>::max();
  // Unsigned sums can pass only the upper limit, and they wrap silently: uint64_max - 1 plus 5
  // would come out as 3. The row that adds 1 lands on the limit without passing it.
  const std::uint64_t unsigned_cases[][3] = {{5, 7, 12},
                                             {uint64_max - 1, 1, uint64_max},
                                             {uint64_max - 1, 5, uint64_max},
                                             {uint64_max, uint64_max, uint64_max},
                                             {0, uint64_max, uint64_max}};
  for (const auto& [a, b, sum] : unsigned_cases) {
    EXPECT_EQ(saturating_add(a, b), sum);
    EXPECT_EQ(saturating_add(b, a), sum);
  }
}

TEST(TimeMath, DurationConversionsClampInsteadOfOverflowing) {
  using namespace std::chrono;
  constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating_seconds(huge), nanoseconds::max());
  EXPECT_EQ(saturating_seconds<seconds>(huge), seconds::max());
  EXPECT_EQ(saturating_seconds<seconds>(9'223'372'036'854'775'807u), seconds::max());
  // The largest count of seconds that still fits in milliseconds: times 1000 it ends in 775'000,
  // under the limit's 775'807. One second more would end in 776'000, so the next check expects the
  // clamp. The nanosecond checks below do the same at 9'223'372'036 seconds.
  EXPECT_EQ(saturating_seconds<milliseconds>(9'223'372'036'854'775u),
            milliseconds(9'223'372'036'854'775'000));
  EXPECT_EQ(saturating_seconds<milliseconds>(9'223'372'036'854'776u), milliseconds::max());
  EXPECT_EQ(saturating_seconds(9'223'372'036u), nanoseconds(9'223'372'036'000'000'000));
  EXPECT_EQ(saturating_seconds(9'223'372'037u), nanoseconds::max());
  EXPECT_EQ(saturating_seconds(0), nanoseconds::zero());
  // The target unit is coarser than a second here, so the count is divided: 7200 / 3600 = 2.
  EXPECT_EQ(saturating_seconds<hours>(7200), hours(2));

  // Negative values clamp to the minimum, not to the maximum.
  EXPECT_EQ(saturating_duration_cast<nanoseconds>(seconds::min()), nanoseconds::min());
  EXPECT_EQ(saturating_duration_cast<nanoseconds>(hours(-1)), nanoseconds(-3'600'000'000'000));
  // A cast to a coarser unit drops the fraction toward zero, as duration_cast does: -1.5 s becomes
  // -1 s, not -2 s.
  EXPECT_EQ(saturating_duration_cast<seconds>(nanoseconds(-1'500'000'000)), seconds(-1));
  EXPECT_EQ(saturating_duration_cast<hours>(nanoseconds::max()), hours(2'562'047));
  // The source count is too large for a signed 64-bit integer, but the result is not, so it must
  // be divided by 1000 before it is narrowed. Clamping first would give a smaller number.
  EXPECT_EQ(saturating_duration_cast<milliseconds>(duration<std::uint64_t, std::micro>(huge)),
            milliseconds(18'446'744'073'709'551));
  // Converted without a check, this unsigned count would turn into -1 second.
  EXPECT_EQ(saturating_duration_cast<seconds>(duration<std::uint64_t>(huge)), seconds::max());
  EXPECT_EQ(saturating_add(seconds::max(), seconds(1)), seconds::max());
  EXPECT_EQ(saturating_sub(seconds::min(), seconds(1)), seconds::min());
  static_assert(saturating_seconds(huge) == nanoseconds::max());
}

TEST(TimeMath, DeadlinesClampToTheClockRange) {
  using namespace std::chrono;
  using Steady = steady_clock::time_point;
  const Steady now = steady_clock::now();
  // Ordinary deadlines must equal what the plain operators give.
  EXPECT_EQ(saturating_add(now, seconds(5)), now + seconds(5));
  EXPECT_EQ(saturating_sub(now, milliseconds(5)), now - milliseconds(5));

  // Just either side of the clock's epoch, so that a huge step surely goes out of range.
  const Steady after = Steady{} + nanoseconds(1);
  const Steady before = Steady{} - nanoseconds(1);
  EXPECT_EQ(saturating_add(after, seconds::max()), Steady::max());
  EXPECT_EQ(saturating_add(after, saturating_seconds(18'446'744'073'709'551'615u)), Steady::max());
  EXPECT_EQ(saturating_add(after, nanoseconds::max()), Steady::max());
  // One nanosecond below the epoch plus the longest duration is one short of the maximum, so
  // nothing may be clamped here, unlike the same step from after.
  EXPECT_EQ(saturating_add(before, nanoseconds::max()), Steady::max() - nanoseconds(1));
  EXPECT_EQ(saturating_add(before, seconds::min()), Steady::min());
  EXPECT_EQ(saturating_sub(before, seconds::max()), Steady::min());
  // seconds::min() has no positive counterpart, so subtraction cannot be done by negating the step
  // and adding it. Taking away a hugely negative step must end at the maximum.
  EXPECT_EQ(saturating_sub(after, seconds::min()), Steady::max());
  EXPECT_EQ(saturating_add(Steady::max() - nanoseconds(1), hours(1)), Steady::max());
  EXPECT_EQ(saturating_sub(Steady::min() + nanoseconds(1), hours(1)), Steady::min());

  using System = system_clock::time_point;
  // The tick of system_clock differs between standard libraries. The step is a whole second, so it
  // is not lost to rounding where the tick is coarser than a nanosecond.
  EXPECT_EQ(saturating_add(System::max(), nanoseconds(1'000'000'000)), System::max());
  EXPECT_EQ(saturating_add(System{}, seconds(3)), System{} + seconds(3));
}

}  // namespace
}  // namespace support
