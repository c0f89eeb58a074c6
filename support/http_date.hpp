// HTTP-date (RFC 9110 section 5.6.7) to Unix seconds, strictly: exactly one of the three forms
//
//   IMF-fixdate   "Sun, 06 Nov 1994 08:49:37 GMT"
//   rfc850-date   "Sunday, 06-Nov-94 08:49:37 GMT"
//   asctime-date  "Sun Nov  6 08:49:37 1994"
//
// with names case-sensitive as the grammar spells them, single spaces, and a weekday that agrees
// with the date. Anything else is refused; callers treat a refused date as invalid (for caching,
// as already expired).
//
// Decisions:
//  - Years 0001..9999. The grammar allows "0000", but there is no year zero in the calendar as
//    people write dates, so it only comes from broken generators; years before 1970 are real
//    ("already expired" dates) and give negative Unix seconds.
//  - A leap second ":60" is read as ":59", so a date never rolls over into the next minute, day
//    or year (23:59:60 on 31 Dec 9999 stays inside the accepted range).
//  - An rfc850-date's two-digit year is the next year (from `now_unix`) with those last two
//    digits, unless that moment lies more than 50 years after `now_unix`; then it is the most
//    recent past year with those digits. The resulting year must still be in 0001..9999.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace support {

enum class HttpDateError {
  malformed,          // matches none of the three forms
  invalid_date,       // day not in the month, hour/minute/second out of range
  year_out_of_range,  // year 0000, or an rfc850 year that resolves outside 0001..9999
  wrong_weekday,      // the day name disagrees with the date
};

std::string_view to_string(HttpDateError error) noexcept;

// `now_unix` only matters for rfc850-date's two-digit year.
std::expected<std::int64_t, HttpDateError> parse_http_date(std::string_view text,
                                                           std::int64_t now_unix);

}  // namespace support
