/*
 * Turns UTF-8 text into code points and back, and lower-cases it by way of a table of runs.
 * decode() repairs its input through the text helpers before reading it, so the later steps see
 * only valid characters. to_lower() chains decode(), lower_simple() and append(). The text helpers
 * in turn use is_white_space() from here, so the two modules depend on each other.
 */
#include "core/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "core/text.hpp"

namespace kelo::utf8 {

namespace {

// A run covers count code points, step apart, starting at first, and each is shifted by delta.
// With first 0x100, count 3, step 2 and delta 1, 0x102 would become 0x103, while 0x101 would stay
// as it is.
struct LowerRun {
  std::uint32_t first;
  std::uint32_t count;
  std::uint32_t step;
  std::int32_t delta;
};

constexpr LowerRun kLowerRuns[] = {
#include "core/unicode_lower_table.inc"
};

char32_t lower_simple(char32_t c) {
  // The runs are sorted by their first code point and do not overlap.
  auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                             [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it == std::begin(kLowerRuns)) return c;
  // upper_bound() found the first run starting after c, so the one before it is the only run that
  // can contain c.
  const LowerRun& r = *std::prev(it);
  const std::uint32_t off = static_cast<std::uint32_t>(c) - r.first;
  // step must not be zero. A code point between two steps or past the last one has no mapping and
  // is returned unchanged.
  if (off % r.step != 0 || off / r.step >= r.count) return c;
  // The sum is signed and 64 bits wide because delta may be negative.
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + r.delta);
}

}  // namespace

std::vector<char32_t> decode(std::string_view text) {
  // The loop below reads continuation bytes without checking bounds or values. It depends on this
  // repaired copy, in which no sequence is cut short.
  const std::string valid = text::is_valid_utf8(text) ? std::string(text) : text::utf8_lossy(text);
  std::vector<char32_t> out;
  out.reserve(valid.size());
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(valid[k])); };
  std::size_t i = 0;
  while (i < valid.size()) {
    const char32_t c = b(i);
    if (c < 0x80) {
      out.push_back(c);
      i += 1;
    } else if (c < 0xE0) {
      out.push_back(((c & 0x1F) << 6) | (b(i + 1) & 0x3F));
      i += 2;
    } else if (c < 0xF0) {
      out.push_back(((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F));
      i += 3;
    } else {
      out.push_back(((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                    (b(i + 3) & 0x3F));
      i += 4;
    }
  }
  return out;
}

// The size of c picks one to four bytes: U+20AC lies below 0x10000 and becomes E2 82 AC.
// Surrogates and values above U+10FFFF are not rejected, so the caller must keep them out.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(const std::vector<char32_t>& code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Characters are mapped one by one without looking at their neighbours. The result may differ in
  // byte length from the input, and invalid input comes out as U+FFFD.
  for (char32_t c : decode(text)) {
    if (c == 0x130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE: the one two-character mapping
      append(out, U'i');
      append(out, 0x307);
    } else {
      append(out, lower_simple(c));
    }
  }
  return out;
}

}  // namespace kelo::utf8
