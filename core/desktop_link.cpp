/*
 * Tests a link byte by byte for refused characters; an empty link passes.
 */
#include "core/desktop_link.hpp"

#include <algorithm>

namespace kelo {

bool is_openable_link_text(std::string_view link) {
  return std::none_of(link.begin(), link.end(), [](char ch) {
    // Where char is signed, UTF-8 bytes from 0x80 up would otherwise be negative and count as
    // control characters.
    const auto c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c == 0x7F || c == '"' || c == '\\';
  });
}

}  // namespace kelo
