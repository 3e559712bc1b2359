// Small text helpers shared by the readers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::text {

bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trims the Unicode White_Space characters (tab, LF, VT, FF, CR, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both ends.
std::string_view trim_unicode_space(std::string_view s);
// Trims ASCII white space (space, tab, LF, VT, FF, CR) at both ends.
std::string_view trim_ascii_space(std::string_view s);

// The text between double quotes with backslash escapes, as debug renderings show it:
// "a\"b\\c\n".
std::string debug_quote(std::string_view s);

std::string ascii_lower(std::string_view s);

// The pieces of `text` between the occurrences of a non-empty `separator`, empty pieces
// included: one piece more than there are separators.
std::vector<std::string_view> split(std::string_view text, std::string_view separator);

// True when the texts are equal with the ASCII letters A-Z and a-z compared without case; every
// other byte compares exactly.
bool ascii_iequals(std::string_view a, std::string_view b);

// The byte length of the Unicode White_Space character that starts at s[i], or 0 when the
// character there is not white space (or not valid UTF-8).
std::size_t white_space_length(std::string_view s, std::size_t i);

}  // namespace kelo::text
