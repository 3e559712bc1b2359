// The one UTC timestamp form of the feed documents, the admission document and the site's
// played-time answer: YYYY-MM-DDTHH:MM:SSZ, optionally with a fraction (.fff...) before the Z.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo {

// Unix seconds of the timestamp (a fraction is dropped, not rounded), or nothing when the text is
// not exactly in the accepted form, names a day that does not exist, a leap second, or a time
// before 1970.
std::optional<std::uint64_t> parse_utc_timestamp(std::string_view text);

// Days from 1970-01-01 to the civil date (proleptic Gregorian, year >= 1970, month 1-12). The day
// is not checked against the month: 30 February counts as 1 March (2 March in other years).
std::uint64_t days_since_epoch(unsigned year, unsigned month, unsigned day);

// The timestamp of `unix_seconds` in the form above, without a fraction: "2026-12-15T05:37:12Z".
std::string utc_timestamp_text(std::uint64_t unix_seconds);

}  // namespace kelo
