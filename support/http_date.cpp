// HTTP-date parsing (RFC 9110 section 5.6.7) with a days-from-civil computation, no libc time.
#include "support/http_date.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <tuple>

namespace support {
namespace {

constexpr std::int64_t seconds_per_day = 86'400;
constexpr std::int64_t min_year = 1;
constexpr std::int64_t max_year = 9999;

// Indexed by weekday, 0 = Sunday.
constexpr std::array<std::string_view, 7> day_names = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> long_day_names = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Proleptic Gregorian calendar in 400-year eras starting on 1 March, so the leap day is last.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;                         // [0, 399]
  const std::int64_t shifted_month = month > 2 ? month - 3 : month + 9;      // March = 0
  const std::int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;  // [0, 365]
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;  // [0, 146096]
  return era * 146'097 + day_of_era - 719'468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) noexcept {
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const std::int64_t day_of_era = days - era * 146'097;  // [0, 146096]
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;              // March = 0
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month =
      static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  return {era * 400 + year_of_era + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// 0 = Sunday; 1970-01-01 was a Thursday.
unsigned weekday_from_days(std::int64_t days) noexcept {
  return static_cast<unsigned>(days + 4 - 7 * floor_div(days + 4, 7));
}

bool is_leap_year(std::int64_t year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned days_in_month(std::int64_t year, unsigned month) noexcept {
  constexpr std::array<unsigned, 12> lengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

// Reads the fixed-layout grammar left to right; every step either consumes or fails.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool at_end() const noexcept { return rest_.empty(); }

  bool literal(std::string_view expected) noexcept {
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }

  // Exactly `count` ASCII digits.
  std::optional<unsigned> digits(std::size_t count) noexcept {
    if (rest_.size() < count) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    rest_.remove_prefix(count);
    return value;
  }

  // Index of the name that the text starts with (names are case-sensitive).
  template <std::size_t N>
  std::optional<unsigned> one_of(const std::array<std::string_view, N>& names) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<unsigned>(i);
    }
    return std::nullopt;
  }

 private:
  std::string_view rest_;
};

struct Fields {
  unsigned weekday = 0;
  unsigned day = 0;
  unsigned month = 0;  // 1..12
  std::int64_t year = 0;
  bool two_digit_year = false;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};

// time-of-day = hour ":" minute ":" second
bool read_time_of_day(Cursor& in, Fields& out) {
  const auto hour = in.digits(2);
  if (!hour || !in.literal(":")) return false;
  const auto minute = in.digits(2);
  if (!minute || !in.literal(":")) return false;
  const auto second = in.digits(2);
  if (!second) return false;
  out.hour = *hour;
  out.minute = *minute;
  out.second = *second;
  return true;
}

std::optional<unsigned> read_month(Cursor& in) {
  const auto index = in.one_of(month_names);
  if (!index) return std::nullopt;
  return *index + 1;
}

// IMF-fixdate = day-name "," SP date1 SP time-of-day SP GMT ; date1 = day SP month SP year
std::optional<Fields> read_imf_fixdate(Cursor in) {
  Fields f;
  const auto weekday = in.one_of(day_names);
  if (!weekday || !in.literal(", ")) return std::nullopt;
  const auto day = in.digits(2);
  if (!day || !in.literal(" ")) return std::nullopt;
  const auto month = read_month(in);
  if (!month || !in.literal(" ")) return std::nullopt;
  const auto year = in.digits(4);
  if (!year || !in.literal(" ")) return std::nullopt;
  if (!read_time_of_day(in, f) || !in.literal(" GMT") || !in.at_end()) return std::nullopt;
  f.weekday = *weekday;
  f.day = *day;
  f.month = *month;
  f.year = *year;
  return f;
}

// rfc850-date = day-name-l "," SP date2 SP time-of-day SP GMT ; date2 = day "-" month "-" 2DIGIT
std::optional<Fields> read_rfc850_date(Cursor in) {
  Fields f;
  const auto weekday = in.one_of(long_day_names);
  if (!weekday || !in.literal(", ")) return std::nullopt;
  const auto day = in.digits(2);
  if (!day || !in.literal("-")) return std::nullopt;
  const auto month = read_month(in);
  if (!month || !in.literal("-")) return std::nullopt;
  const auto year = in.digits(2);
  if (!year || !in.literal(" ")) return std::nullopt;
  if (!read_time_of_day(in, f) || !in.literal(" GMT") || !in.at_end()) return std::nullopt;
  f.weekday = *weekday;
  f.day = *day;
  f.month = *month;
  f.year = *year;
  f.two_digit_year = true;
  return f;
}

// asctime-date = day-name SP date3 SP time-of-day SP year ; date3 = month SP (2DIGIT / (SP DIGIT))
std::optional<Fields> read_asctime_date(Cursor in) {
  Fields f;
  const auto weekday = in.one_of(day_names);
  if (!weekday || !in.literal(" ")) return std::nullopt;
  const auto month = read_month(in);
  if (!month || !in.literal(" ")) return std::nullopt;
  auto day = in.literal(" ") ? in.digits(1) : in.digits(2);
  if (!day || !in.literal(" ")) return std::nullopt;
  if (!read_time_of_day(in, f) || !in.literal(" ")) return std::nullopt;
  const auto year = in.digits(4);
  if (!year || !in.at_end()) return std::nullopt;
  f.weekday = *weekday;
  f.day = *day;
  f.month = *month;
  f.year = *year;
  return f;
}

// RFC 9110: a two-digit year that appears more than 50 years in the future is the most recent
// past year with the same last two digits. Otherwise it is the nearest year, from now on, with
// those digits (this year included).
std::int64_t resolve_two_digit_year(const Fields& f, std::int64_t now_unix) {
  // A clock outside the accepted years is clamped into them; that keeps the arithmetic small.
  constexpr std::int64_t earliest = -62'135'596'800;  // 0001-01-01T00:00:00Z
  constexpr std::int64_t latest = 253'402'300'799;    // 9999-12-31T23:59:59Z
  now_unix = std::clamp(now_unix, earliest, latest);
  const std::int64_t now_days = floor_div(now_unix, seconds_per_day);
  const std::int64_t now_seconds = now_unix - now_days * seconds_per_day;
  const CivilDate now = civil_from_days(now_days);

  std::int64_t year = now.year - now.year % 100 + f.year;
  if (year < now.year) year += 100;
  const auto candidate = std::tuple(year, f.month, f.day, f.hour * 3600 + f.minute * 60 + f.second);
  const auto limit =
      std::tuple(now.year + 50, now.month, now.day, static_cast<unsigned>(now_seconds));
  if (candidate > limit) year -= 100;
  return year;
}

}  // namespace

std::string_view to_string(HttpDateError error) noexcept {
  switch (error) {
    case HttpDateError::malformed:
      return "not an HTTP-date";
    case HttpDateError::invalid_date:
      return "HTTP-date names a day or time that does not exist";
    case HttpDateError::year_out_of_range:
      return "HTTP-date year outside 0001..9999";
    case HttpDateError::wrong_weekday:
      return "HTTP-date weekday does not match the date";
  }
  return "unknown HTTP-date error";
}

std::expected<std::int64_t, HttpDateError> parse_http_date(std::string_view text,
                                                           std::int64_t now_unix) {
  // The fourth character tells the forms apart: "Sun," / "Sun " / "Sunday,".
  std::optional<Fields> fields;
  if (text.size() > 3 && text[3] == ',') {
    fields = read_imf_fixdate(Cursor(text));
  } else if (text.size() > 3 && text[3] == ' ') {
    fields = read_asctime_date(Cursor(text));
  } else {
    fields = read_rfc850_date(Cursor(text));
  }
  if (!fields) return std::unexpected(HttpDateError::malformed);
  Fields& f = *fields;

  // The grammar allows second 60 for a leap second; Unix time has none, so it counts as 59.
  if (f.hour > 23 || f.minute > 59 || f.second > 60 || f.day < 1 || f.day > 31) {
    return std::unexpected(HttpDateError::invalid_date);
  }
  if (f.second == 60) f.second = 59;
  if (f.two_digit_year) f.year = resolve_two_digit_year(f, now_unix);
  if (f.year < min_year || f.year > max_year) {
    return std::unexpected(HttpDateError::year_out_of_range);
  }
  if (f.day > days_in_month(f.year, f.month)) return std::unexpected(HttpDateError::invalid_date);

  const std::int64_t days = days_from_civil(f.year, f.month, f.day);
  if (weekday_from_days(days) != f.weekday) return std::unexpected(HttpDateError::wrong_weekday);
  return days * seconds_per_day + f.hour * 3600 + f.minute * 60 + f.second;
}

}  // namespace support
