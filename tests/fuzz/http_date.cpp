// The Date header of a web answer ("Sun, 06 Nov 1994 08:49:37 GMT"), from which the connection
// checkup tells how far the clock is off. The first byte picks the case:
//  - a text: a date it reads is the moment the C library's calendar gives for the same fields,
//    and written back in the header's form it reads the same;
//  - eight bytes as a moment between the years 0 and 9999: written in the header's form with the
//    C library's calendar, it reads back to that moment.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/checkup.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The header text of a moment, from the C library's calendar; none outside the years 0 to 9999.
std::optional<std::string> header_of(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return std::nullopt;
  const long year = static_cast<long>(tm.tm_year) + 1900;
  if (year < 0 || year > 9999) return std::nullopt;
  char out[64];
  std::snprintf(out, sizeof out, "%s, %02d %s %04ld %02d:%02d:%02d GMT", day_names[tm.tm_wday], tm.tm_mday,
                month_names[tm.tm_mon], year, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(out);
}

// The words of the text between spaces.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    at = end;
  }
  return out;
}

void check_text(std::string_view text) {
  const auto seconds = kelo::parse_http_date(text);
  if (!seconds) return;
  const auto again = header_of(*seconds);
  if (!again) kelo::fuzz::fault("a date read outside the years 0 to 9999");
  // Day, month, year and time as the text wrote them are the calendar's for that moment.
  const auto given = words(text);
  const auto made = words(*again);
  if (given.size() != 6 || made.size() != 6) kelo::fuzz::fault("a date of another shape was read");
  for (std::size_t i = 1; i < 6; ++i) {
    if (given[i] != made[i]) kelo::fuzz::fault("a date read as another moment");
  }
  if (kelo::parse_http_date(*again) != seconds) kelo::fuzz::fault("a date does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    check_text(kelo::fuzz::as_text(data + 1, size - 1));
    return 0;
  }
  if (size < 9) return 0;
  std::uint64_t bits = 0;
  std::memcpy(&bits, data + 1, sizeof bits);
  // Years 0 to 9999: from -62167219200 (0000-01-01) up to 253402300799 (9999-12-31 23:59:59).
  constexpr std::int64_t first = -62167219200;
  constexpr std::uint64_t span = 253402300799 - first + 1;
  const std::int64_t seconds = first + static_cast<std::int64_t>(bits % span);
  const auto text = header_of(seconds);
  if (!text) kelo::fuzz::fault("the calendar has no header for a moment in range");
  if (kelo::parse_http_date(*text) != seconds) kelo::fuzz::fault("a written date does not read back");
  return 0;
}
