#include "core/display_name.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace kelo {

namespace {

constexpr std::size_t kMaxDisplayNameChars = 64;

struct Range {
  char32_t first;
  char32_t last;
};

// Characters that draw nothing, steer the text direction or only fill space.
constexpr Range kUnprintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
    {0x061C, 0x061C},   {0x115F, 0x1160},   {0x180B, 0x180F},   {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x2069},   {0x206A, 0x206F},
    {0x2800, 0x2800},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB},   {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
};

bool is_unprintable(char32_t c) {
  for (const auto& r : kUnprintable) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

}  // namespace

std::string printable_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : utf8::decode(text)) {
    if (!is_unprintable(c)) utf8::append(out, c);
  }
  return out;
}

std::string take_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < count; ++chars) {
    // Skip the continuation bytes of the character that starts at `end`.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

std::optional<std::string> clean_display_name(std::string_view text) {
  const std::string printable = printable_only(text);
  const std::string cut = take_chars(text::trim_unicode_space(printable), kMaxDisplayNameChars);
  // Trimming both ends again only changes the end: the start was trimmed already.
  const std::string_view trimmed = text::trim_unicode_space(cut);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace kelo
