// Code-point level access to UTF-8 text, for rules that count or inspect characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelo::utf8 {

// The code points of `text`; each invalid sequence becomes one U+FFFD.
std::vector<char32_t> decode(std::string_view text);

// Appends the UTF-8 form of `c` (a Unicode scalar value).
void append(std::string& out, char32_t c);
std::string encode(const std::vector<char32_t>& code_points);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Full Unicode lower-casing of every character (U+0130 becomes "i" and U+0307).
std::string to_lower(std::string_view text);

}  // namespace kelo::utf8
