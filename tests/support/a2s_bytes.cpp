/*
 * Builds query answers as raw byte strings in layers: the small encoders produce terminated text
 * and little-endian integers, the payload builders join them, and whole or split_part puts a
 * header in front. A mod list passes through mod_blob, then blob_rules, which escapes and cuts it,
 * then rules_payload. Nothing is kept between calls, so each layer depends only on what it is
 * handed.
 */
#include "tests/support/a2s_bytes.hpp"

#include <bit>

namespace kelo::testing::a2s_bytes {

std::string cstr(std::string_view s) {
  std::string out(s);
  out += '\0';
  return out;
}

// Low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
std::string u16le(std::uint16_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

std::string u32le(std::uint32_t v) { return u16le(static_cast<std::uint16_t>(v)) + u16le(static_cast<std::uint16_t>(v >> 16)); }

std::string info_payload(const Info& info) {
  std::string p = "I\x11";
  p += cstr(info.name) + cstr(info.map) + cstr("dayz") + cstr("DayZ");
  // The field holds 16 bits, so of 221100 (0x35fac) only 0x5fac goes out, as ac 5f.
  p += u16le(221100 & 0xffff);
  p += static_cast<char>(info.players);
  p += static_cast<char>(info.max_players);
  // The length is given because the literal starts with a zero byte. The pieces are separate so
  // that the d is not read as another hex digit of \x00.
  p += std::string("\x00" "d" "w" "\x00\x01", 5);  // bots, dedicated, windows, public, VAC
  p += cstr(info.version);
  p += info.extra;
  return p;
}

std::string extra_with_keywords(std::string_view keywords) {
  std::string e(1, '\xb1');
  e += u16le(2302);
  e += u32le(0x01234567) + u32le(0x01100001);
  e += cstr(keywords);
  e += u32le(221100) + u32le(0);  // game id, never read
  return e;
}

std::string mod_blob(const std::vector<Mod>& mods, bool overflow, std::uint16_t dlc) {
  std::string b;
  b += '\x01';
  b += overflow ? '\x01' : '\x00';
  b += u16le(dlc);
  for (int i = 0; i < std::popcount(dlc); ++i) b += u32le(0xdeadbeef);
  b += static_cast<char>(mods.size());
  for (const auto& m : mods) {
    b += u32le(m.hash);
    std::string id;
    // Low byte first until nothing is left: 0x1234 gives length 2 and 34 12, while id 0 gives
    // length 0 and no bytes.
    for (auto v = m.id; v != 0; v >>= 8) id += static_cast<char>(v & 0xff);
    b += static_cast<char>(id.size());
    b += id;
    b += static_cast<char>(m.name.size());
    b += m.name;
  }
  return b;
}

std::string escape_blob(std::string_view blob) {
  std::string out;
  for (char c : blob) {
    if (c == '\x01') out += "\x01\x01";
    else if (c == '\x00') out += std::string("\x01\x02", 2);
    else if (c == '\xff') out += "\x01\x03";
    else out += c;
  }
  return out;
}

std::string rules_payload(const std::vector<std::pair<std::string, std::string>>& rules) {
  std::string p = "E";
  p += u16le(static_cast<std::uint16_t>(rules.size()));
  for (const auto& [name, value] : rules) p += cstr(name) + cstr(value);
  return p;
}

std::vector<std::pair<std::string, std::string>> blob_rules(std::string_view blob, std::size_t chunk) {
  const auto escaped = escape_blob(blob);
  std::vector<std::pair<std::string, std::string>> rules{{"allowedBuild", "0"}, {"dedicated", "1"}};
  std::uint16_t index = 1;
  // Cutting comes after escaping, so a two-byte escape may straddle two rules. With chunk 100, 250
  // escaped bytes give pieces of 100, 100 and 50, named 1, 2 and 3. The chunk size must be above
  // zero for the loop to advance.
  for (std::size_t at = 0; at < escaped.size(); at += chunk, ++index) {
    rules.emplace_back(std::string{static_cast<char>(index), '\x04'}, escaped.substr(at, chunk));
  }
  rules.emplace_back("island", "chernarusplus");
  return rules;
}

std::string whole(std::string_view payload) { return std::string("\xff\xff\xff\xff") + std::string(payload); }

std::string split_part(std::string_view id, std::uint8_t total, std::uint8_t number, std::string_view bytes) {
  std::string d("\xfe\xff\xff\xff");
  d += id;
  d += static_cast<char>(total);
  d += static_cast<char>(number);
  d += u16le(1248);
  d += bytes;
  return d;
}

}  // namespace kelo::testing::a2s_bytes
