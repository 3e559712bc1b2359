// The one UTC timestamp form of the feed documents, the admission document and the site's
// played-time answer: YYYY-MM-DDTHH:MM:SSZ, optionally with a fraction (.fff...) before the Z.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelo {

// Unix seconds of the timestamp (a fraction is dropped, not rounded), or nothing when the text is
// not exactly in the accepted form, names a day that does not exist, a leap second, or a time
// before 1970.
std::optional<std::uint64_t> parse_utc_timestamp(std::string_view text);

}  // namespace kelo
