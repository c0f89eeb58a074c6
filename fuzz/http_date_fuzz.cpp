// libFuzzer target for HTTP-dates: any text is read or refused with a reason. A date read is
// written back in the form it came in (from the Unix seconds, by an independent calendar), which
// must give the text again, a leap second ":60" read as ":59". Only the two-digit year of the
// rfc850 form depends on the current time: it keeps its digits and lies within 50 years of now.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz/invariant.hpp"
#include "support/http_date.hpp"

namespace {

using fuzz::require;
using namespace std::chrono;

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Civil {
  int year;
  unsigned month;  // 1..12
  unsigned day;
  unsigned weekday;  // 0 = Sunday
  unsigned hour, minute, second;
};

Civil civil(std::int64_t unix_seconds) {
  const sys_seconds time{seconds(unix_seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  return {static_cast<int>(date.year()),
          static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()),
          weekday(day).c_encoding(),
          static_cast<unsigned>(clock.hours().count()),
          static_cast<unsigned>(clock.minutes().count()),
          static_cast<unsigned>(clock.seconds().count())};
}

enum class Form { imf_fixdate, rfc850, asctime };

// `zero_day`: asctime's day below 10 as "06" rather than " 6" (the grammar allows both).
std::string write(const Civil& c, Form form, bool zero_day = false) {
  std::array<char, 64> out{};
  switch (form) {
    case Form::imf_fixdate:
      std::snprintf(out.data(), out.size(), "%s, %02u %s %04d %02u:%02u:%02u GMT",
                    kDays.at(c.weekday), c.day, kMonths.at(c.month - 1), c.year, c.hour, c.minute,
                    c.second);
      break;
    case Form::rfc850:
      std::snprintf(out.data(), out.size(), "%s, %02u-%s-%02d %02u:%02u:%02u GMT",
                    kLongDays.at(c.weekday), c.day, kMonths.at(c.month - 1), c.year % 100, c.hour,
                    c.minute, c.second);
      break;
    case Form::asctime:
      std::snprintf(out.data(), out.size(),
                    zero_day ? "%s %s %02u %02u:%02u:%02u %04d" : "%s %s %2u %02u:%02u:%02u %04d",
                    kDays.at(c.weekday), kMonths.at(c.month - 1), c.day, c.hour, c.minute, c.second,
                    c.year);
      break;
  }
  return out.data();
}

// The text with a leap second read as the second before it, as the reader does.
std::string without_leap_second(std::string_view text, Form form) {
  std::string out(text);
  // The seconds sit before " GMT" in two forms and before " YYYY" in asctime.
  const std::size_t at = form == Form::asctime ? out.size() - 7 : out.size() - 6;
  if (out.size() >= 8 && out.compare(at, 2, "60") == 0) out.replace(at, 2, "59");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const Form form = text.size() > 3 && text[3] == ','   ? Form::imf_fixdate
                    : text.size() > 3 && text[3] == ' ' ? Form::asctime
                                                        : Form::rfc850;
  // Now as 2025-01-01, the epoch, and clocks far outside the calendar (clamped by the reader).
  constexpr std::array<std::int64_t, 4> kNows = {1735689600, 0,
                                                 std::numeric_limits<std::int64_t>::min(),
                                                 std::numeric_limits<std::int64_t>::max()};
  const auto at_first_now = support::parse_http_date(text, kNows[0]);
  for (const std::int64_t now : kNows) {
    const auto parsed = support::parse_http_date(text, now);
    if (form != Form::rfc850) {
      require(parsed == at_first_now, "a date with a four-digit year depends on the time", text);
    }
    if (!parsed) {
      require(!support::to_string(parsed.error()).empty(), "a refusal without a reason", text);
      continue;
    }
    const Civil date = civil(*parsed);
    require(date.year >= 1 && date.year <= 9999, "a year outside 0001..9999", text);
    const std::string expected = without_leap_second(text, form);
    require(write(date, form) == expected || write(date, form, true) == expected,
            "the date written back differs from the text", write(date, form));
    if (form == Form::rfc850) {
      constexpr std::int64_t kFirst = -62'135'596'800;  // 0001-01-01T00:00:00Z
      constexpr std::int64_t kLast = 253'402'300'799;   // 9999-12-31T23:59:59Z
      const int now_year = civil(std::clamp(now, kFirst, kLast)).year;
      require(date.year >= now_year - 50 && date.year <= now_year + 50,
              "a two-digit year resolved more than 50 years away", text);
    }
  }
  return 0;
}
