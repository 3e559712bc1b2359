/*
 * Converts between Unix seconds and one fixed text form of UTC time, using plain calendar
 * arithmetic without time zones or system calls. Parsing checks the layout first, then the ranges,
 * and only then computes, since the digit and month helpers trust their arguments. The two
 * directions use different methods: parsing counts whole years and months, while formatting works
 * in 400-year eras.
 */
#include "core/utc_timestamp.hpp"

#include <fmt/format.h>

namespace kelo {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The caller must have checked that the range lies inside s and holds only digits.
unsigned digits(std::string_view s, std::size_t pos, std::size_t len) {
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
  return v;
}

bool is_leap_year(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table.
unsigned days_in_month(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::uint64_t days_since_epoch(unsigned y, unsigned m, unsigned d) {
  std::uint64_t days = 0;
  // Whole years: 365 each plus the leap days of 1970..y-1.
  auto leap_days_before = [](std::uint64_t year) {  // leap years in [1, year)
    const std::uint64_t p = year - 1;
    return p / 4 - p / 100 + p / 400;
  };
  // For 2000-03-01 this gives 30 * 365 plus 484 - 477 = 7 leap days, so 10957; January and
  // February add 60, which makes 11017.
  days += static_cast<std::uint64_t>(y - 1970) * 365 + leap_days_before(y) - leap_days_before(1970);
  for (unsigned k = 1; k < m; ++k) days += days_in_month(y, k);
  return days + (d - 1);
}

std::optional<std::uint64_t> parse_utc_timestamp(std::string_view s) {
  // The length test guards the fixed positions read below.
  if (s.size() < 20 || s.back() != 'Z') return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  for (std::size_t pos : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u}) {
    if (!is_digit(s[pos])) return std::nullopt;
  }
  // At this length there is room for a point before the Z but for no digit after it.
  if (s.size() == 21) return std::nullopt;
  if (s.size() > 21) {
    if (s[19] != '.') return std::nullopt;
    for (std::size_t i = 20; i + 1 < s.size(); ++i) {
      if (!is_digit(s[i])) return std::nullopt;
    }
  }
  const unsigned year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  const unsigned hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (year < 1970 || month < 1 || month > 12) return std::nullopt;
  // The month was checked just above, which days_in_month() needs.
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return days_since_epoch(year, month, day) * 86400 + hour * 3600u + minute * 60u + second;
}

std::string utc_timestamp_text(std::uint64_t unix_seconds) {
  // Days since 1970-01-01 to the civil date, counted in 400-year eras from 0000-03-01 so that the
  // leap day ends each era's year.
  const std::uint64_t z = unix_seconds / 86400 + 719468;
  // An era of 400 years has 146097 days; doe is the day within it, from 0 to 146096.
  const std::uint64_t era = z / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take out the leap days so that 365 divides evenly into years. Day 11016 gives
  // era 4 and doe 146096, hence yoe 399 and doy 365.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them from there span 153 days. For doy 365, mp is 11
  // and the day is 29: 29 February.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the era year that began the March before, so the calendar year
  // is one higher: 399 + 1600 + 1 = 2000.
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const std::uint64_t rem = unix_seconds % 86400;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, rem / 3600,
                     rem / 60 % 60, rem % 60);
}

}  // namespace kelo
