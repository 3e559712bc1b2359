// Display names from outside (the site's account answer, Steam's persona name) made fit to show:
// no control, bidirectional or invisible characters, trimmed, at most 64 characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelo {

// The text decoded as UTF-8 (invalid sequences become U+FFFD) without control characters
// (U+0000-U+001F, U+007F-U+009F), bidirectional controls (U+202A-U+202E, U+2066-U+2069) and
// invisible or filler characters (soft hyphen, zero-width marks, Hangul fillers, variation
// selectors, byte order mark, tags and the like).
std::string printable_only(std::string_view text);

// The first `count` characters (Unicode scalar values, not bytes) of valid UTF-8 text.
std::string take_chars(std::string_view text, std::size_t count);

// printable_only, trimmed of Unicode white space, cut to 64 characters and trimmed again at the
// end; nothing when no character remains.
std::optional<std::string> clean_display_name(std::string_view text);

}  // namespace kelo
