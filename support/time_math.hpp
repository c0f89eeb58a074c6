// Saturating arithmetic for timestamps, deadlines, durations and counts: results clamp at the
// limits of the type instead of overflowing, so "now + a hostile max-age" is simply "never".
//
//   saturating_add(INT64_MAX, 1) == INT64_MAX
//   saturating_add(UINT64_MAX - 1, std::uint64_t{5}) == UINT64_MAX  // bytes, Unix seconds
//   saturating_seconds(18446744073709551615u) == std::chrono::nanoseconds::max()
//   saturating_add(std::chrono::steady_clock::now(), std::chrono::seconds::max())  //
//   time_point::max()
//
// Only integer-based durations are supported, and only conversions between units where one
// divides the other (every pair of standard chrono units).
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <ratio>
#include <type_traits>
#include <utility>

namespace support {
namespace detail {

template <std::signed_integral T>
constexpr T saturating_add(T a, T b) noexcept {
  constexpr T hi = std::numeric_limits<T>::max();
  constexpr T lo = std::numeric_limits<T>::min();
  if (b > 0 && a > hi - b) return hi;
  if (b < 0 && a < lo - b) return lo;
  return static_cast<T>(a + b);
}

template <std::signed_integral T>
constexpr T saturating_sub(T a, T b) noexcept {
  constexpr T hi = std::numeric_limits<T>::max();
  constexpr T lo = std::numeric_limits<T>::min();
  if (b < 0 && a > hi + b) return hi;
  if (b > 0 && a < lo + b) return lo;
  return static_cast<T>(a - b);
}

// Clamps an integer of any type into the range of To.
template <std::integral To, std::integral From>
constexpr To clamp_to(From value) noexcept {
  if (std::cmp_greater(value, std::numeric_limits<To>::max()))
    return std::numeric_limits<To>::max();
  if (std::cmp_less(value, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  return static_cast<To>(value);
}

}  // namespace detail

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  return detail::saturating_add(a, b);
}

constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
  return detail::saturating_sub(a, b);
}

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Like std::chrono::duration_cast (truncating toward zero), but clamps to ToDuration's limits.
template <class ToDuration, class Rep, class Period>
constexpr ToDuration saturating_duration_cast(std::chrono::duration<Rep, Period> d) noexcept {
  using ToRep = typename ToDuration::rep;
  using Factor = std::ratio_divide<Period, typename ToDuration::period>;
  static_assert(std::is_integral_v<Rep> && std::is_integral_v<ToRep>,
                "only integer-based durations");
  static_assert(Factor::num == 1 || Factor::den == 1, "one unit must divide the other");

  const Rep count = d.count();
  if constexpr (Factor::den == 1) {
    // To a finer (or the same) unit: multiply, after checking the product fits.
    static_assert(std::cmp_less_equal(Factor::num, std::numeric_limits<ToRep>::max()));
    constexpr ToRep scale = static_cast<ToRep>(Factor::num);
    constexpr ToRep hi = std::numeric_limits<ToRep>::max() / scale;
    constexpr ToRep lo = std::numeric_limits<ToRep>::min() / scale;
    if (std::cmp_greater(count, hi)) return ToDuration::max();
    if (std::cmp_less(count, lo)) return ToDuration::min();
    return ToDuration(static_cast<ToRep>(static_cast<ToRep>(count) * scale));
  } else {
    // To a coarser unit: divide first, so only the type change can go out of range.
    using Wide = std::common_type_t<Rep, std::intmax_t>;
    const Wide quotient = static_cast<Wide>(count) / static_cast<Wide>(Factor::den);
    return ToDuration(detail::clamp_to<ToRep>(quotient));
  }
}

// A count of seconds (e.g. a max-age read as an unsigned number) as a duration, clamped.
template <class ToDuration = std::chrono::nanoseconds>
constexpr ToDuration saturating_seconds(std::uint64_t seconds) noexcept {
  return saturating_duration_cast<ToDuration>(std::chrono::duration<std::uint64_t>(seconds));
}

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> saturating_add(
    std::chrono::duration<Rep, Period> a, std::chrono::duration<Rep, Period> b) noexcept {
  return std::chrono::duration<Rep, Period>(detail::saturating_add(a.count(), b.count()));
}

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> saturating_sub(
    std::chrono::duration<Rep, Period> a, std::chrono::duration<Rep, Period> b) noexcept {
  return std::chrono::duration<Rep, Period>(detail::saturating_sub(a.count(), b.count()));
}

// A deadline: time point plus a duration of any integer unit, clamped to the clock's range.
template <class Clock, class Duration, class Rep, class Period>
constexpr std::chrono::time_point<Clock, Duration> saturating_add(
    std::chrono::time_point<Clock, Duration> t, std::chrono::duration<Rep, Period> d) noexcept {
  const Duration step = saturating_duration_cast<Duration>(d);
  return std::chrono::time_point<Clock, Duration>(
      Duration(detail::saturating_add(t.time_since_epoch().count(), step.count())));
}

template <class Clock, class Duration, class Rep, class Period>
constexpr std::chrono::time_point<Clock, Duration> saturating_sub(
    std::chrono::time_point<Clock, Duration> t, std::chrono::duration<Rep, Period> d) noexcept {
  const Duration step = saturating_duration_cast<Duration>(d);
  return std::chrono::time_point<Clock, Duration>(
      Duration(detail::saturating_sub(t.time_since_epoch().count(), step.count())));
}

}  // namespace support
