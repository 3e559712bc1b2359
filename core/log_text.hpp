// How a log line's text is shaped before it is written: the UTC stamp in front, one line only,
// and the values of game passwords hidden.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelo {

// "2026-12-15T05:37:12Z"; a time before 1970 counts as 1970-01-01T00:00:00Z.
std::string log_timestamp(std::int64_t unix_seconds);

// Replaces the whole value of every "-password=" argument by "***". A bare value ends before the
// white space that precedes the next argument (one beginning with "-") or at the end of the text,
// so blanks inside a password stay hidden. A value in double quotes ends at its closing quote
// (backslash escapes skipped) and goes with its quotes. When the argument itself stands in double
// quotes, as in a debug list, its value ends before the closing quote, which stays.
std::string mask_password_values(std::string_view text);

// Every carriage return and line feed becomes a blank.
std::string single_line(std::string_view text);

}  // namespace kelo
