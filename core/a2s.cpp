/*
 * Builds query datagrams, puts the answers back together and reads them into plain structures.
 * Received datagrams go through feed(), which yields a payload without its 4-byte header;
 * challenge_of() and accepted() tell what that payload is, and parse_info() or parse_rules() reads
 * it. The state kept between calls is the caller's Reassembly, which serves one answer at a time.
 * The byte readers at the top don't check bounds, so the code that calls them checks the length
 * first.
 */
#include "core/a2s.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core/text.hpp"

namespace kelo::a2s {

namespace {

// The length is given explicitly, as for the split header below. The bytes are -1 and -2 as
// little-endian 32-bit numbers.
constexpr std::string_view whole_header{"\xff\xff\xff\xff", 4};
constexpr std::string_view split_header{"\xfe\xff\xff\xff", 4};
// 4 bytes of header, 4 of id, one each for the total and the part number, and 2 more that are not
// read.
constexpr std::size_t split_part_header = 12;

// Goes through an unsigned type because a plain char may be signed, and 0xFF would then widen to
// -1.
std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

std::uint16_t u16_at(std::string_view s, std::size_t i) {
  return static_cast<std::uint16_t>(byte_at(s, i) | (byte_at(s, i + 1) << 8));
}

std::uint32_t u32_at(std::string_view s, std::size_t i) {
  // Each byte is widened before its shift; a byte of 0x80 or more shifted by 24 as an int would
  // reach the sign bit.
  return static_cast<std::uint32_t>(byte_at(s, i)) | (static_cast<std::uint32_t>(byte_at(s, i + 1)) << 8) |
         (static_cast<std::uint32_t>(byte_at(s, i + 2)) << 16) |
         (static_cast<std::uint32_t>(byte_at(s, i + 3)) << 24);
}

// The zero-terminated string at `pos`; moves `pos` past its zero byte.
std::optional<std::string_view> take_cstring(std::string_view s, std::size_t& pos) {
  if (pos > s.size()) return std::nullopt;
  const auto zero = s.find('\0', pos);
  if (zero == std::string_view::npos) return std::nullopt;
  // A view into `s`, valid only as long as the bytes behind it.
  const auto text = s.substr(pos, zero - pos);
  pos = zero + 1;
  return text;
}

bool skip(std::string_view s, std::size_t& pos, std::size_t n) {
  // Compares with what is left instead of adding first, so a large `n` can't wrap around.
  if (pos > s.size() || s.size() - pos < n) return false;
  pos += n;
  return true;
}

// A speed factor: a decimal floating-point number (an optional sign, "inf" and "nan" read too)
// between 0 and 64, times ten, rounded with halves away from zero.
std::optional<std::uint16_t> speed_x10(std::string_view text) {
  // std::from_chars doesn't accept a leading plus, so it is removed here; a second sign after it
  // is refused, or "+-0" would pass.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // Written as a negation so that NaN, for which both comparisons are false, is refused too.
  if (!(value >= 0.0 && value <= 64.0)) return std::nullopt;
  // "4.000000" gives 40, and "0.25" gives 2.5, rounded to 3.
  const double scaled = std::round(value * 10.0);
  return static_cast<std::uint16_t>(std::clamp(scaled, 0.0, 65535.0));
}

// An optional "+", then one or more digits, within 16 bits.
std::optional<std::uint16_t> clock_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value never exceeds 655,359 before it is refused and a long
    // run of digits can't overflow.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string first_request(std::string_view payload, bool placeholder) {
  std::string out(whole_header);
  out += payload;
  if (placeholder) out += whole_header;
  return out;
}

std::string challenged_request(std::string_view payload, std::string_view challenge) {
  std::string out(whole_header);
  out += payload;
  out += challenge;
  return out;
}

std::optional<std::string> challenge_of(std::string_view answer) {
  if (answer.size() < 5 || answer.front() != challenge_type) return std::nullopt;
  return std::string(answer.substr(1, 4));
}

Fed feed(Reassembly& r, std::string_view datagram) {
  // A whole answer is returned at once and leaves any parts already collected untouched.
  if (datagram.size() >= 4 && datagram.substr(0, 4) == whole_header) {
    return Fed{Fed::Kind::Answer, std::string(datagram.substr(4))};
  }
  if (datagram.size() < split_part_header || datagram.substr(0, 4) != split_header) return {};

  std::array<char, 4> id{};
  std::copy_n(datagram.begin() + 4, 4, id.begin());
  // The first part fixes the id; parts of another answer are then ignored.
  if (!r.id) r.id = id;
  if (*r.id != id) return {};

  const std::size_t total = byte_at(datagram, 8);
  const std::size_t number = byte_at(datagram, 9);
  // The first part sizes the slots, and a part that gives a different total starts the collection
  // over. A total of 0 leaves no slots, which counts as complete below and ends as ShortSplit.
  if (r.slots.size() != total) {
    r.slots.assign(total, std::nullopt);
    r.collected = 0;
  }
  if (number < total) {
    auto& slot = r.slots[number];
    // A repeated part replaces the earlier one, so the old size is taken off first to keep
    // `collected` equal to the bytes held.
    if (slot) r.collected -= slot->size();
    slot = std::string(datagram.substr(split_part_header));
    r.collected += slot->size();
    // Tested on each part, so an oversized answer ends before its remaining parts arrive.
    if (r.collected > max_split_answer) return Fed{Fed::Kind::ShortSplit, {}};
  }
  if (std::any_of(r.slots.begin(), r.slots.end(), [](const auto& s) { return !s; })) return {};

  std::string joined;
  joined.reserve(r.collected);
  for (const auto& s : r.slots) joined += *s;
  if (joined.size() < 4) return Fed{Fed::Kind::ShortSplit, {}};
  // The joined bytes repeat the -1 header of a whole answer; it is not checked.
  return Fed{Fed::Kind::Answer, joined.substr(4)};
}

bool accepted(std::string_view payload, std::string_view types) {
  return !payload.empty() && types.find(payload.front()) != std::string_view::npos;
}

tl::expected<ServerInfo, std::string> parse_info(std::string_view p) {
  const auto bad = tl::make_unexpected(std::string(bad_info));
  if (p.size() < 2 || p[0] != info_type) return bad;
  std::size_t pos = 2;
  const auto name = take_cstring(p, pos);
  if (!name) return bad;
  const auto map = take_cstring(p, pos);
  if (!map) return bad;
  // The two calls run left to right, each moving `pos` past one string.
  if (!take_cstring(p, pos) || !take_cstring(p, pos)) return bad;  // folder, game
  // `pos` is at most the payload's size after a successful take_cstring, so the subtraction can't
  // wrap. The block is 9 bytes long, with the player counts at offsets 2 and 3.
  if (p.size() - pos < 9) return bad;
  ServerInfo info;
  info.players = byte_at(p, pos + 2);
  info.max_players = byte_at(p, pos + 3);
  pos += 9;
  const auto version = take_cstring(p, pos);
  if (!version) return bad;
  info.name = text::utf8_lossy(*name);
  info.map = text::utf8_lossy(*map);
  info.version = text::utf8_lossy(*version);
  // Missing or cut-short extra data is no error: the answer is still valid, only without a world
  // time.
  if (const auto keywords = parse_extra_data(p.substr(pos))) {
    info.world_time = parse_keywords_time(*keywords);
  }
  return info;
}

std::optional<std::string_view> parse_extra_data(std::string_view rest) {
  if (rest.empty()) return std::nullopt;
  const auto flags = byte_at(rest, 0);
  std::size_t pos = 1;
  // The tests follow the order of the fields on the wire, not of the bits. With flags 0xB0 the
  // position goes from 1 to 3 to 11, where the keywords start.
  if ((flags & 0x80) && !skip(rest, pos, 2)) return std::nullopt;  // game port
  if ((flags & 0x10) && !skip(rest, pos, 8)) return std::nullopt;  // server Steam id
  if (flags & 0x40) {                                              // spectator port and name
    if (!skip(rest, pos, 2) || !take_cstring(rest, pos)) return std::nullopt;
  }
  if (!(flags & 0x20)) return std::nullopt;
  return take_cstring(rest, pos);
}

std::optional<WorldTime> parse_keywords_time(std::string_view keywords) {
  std::optional<std::uint16_t> night, day, clock;
  std::size_t start = 0;
  while (true) {
    const auto comma = keywords.find(',', start);
    const auto piece = keywords.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                              : comma - start);
    if (piece.starts_with("entm")) {
      // A later speed replaces an earlier one even when it can't be read, which clears the value;
      // a bad clock leaves an earlier clock in place.
      night = speed_x10(piece.substr(4));
    } else if (piece.starts_with("etm")) {
      day = speed_x10(piece.substr(3));
    } else if (const auto colon = piece.find(':'); colon != std::string_view::npos) {
      const auto hour = clock_number(piece.substr(0, colon));
      const auto minute = clock_number(piece.substr(colon + 1));
      if (hour && minute && *hour <= 23 && *minute <= 59) {
        // "12:34" becomes 12 * 60 + 34 = 754.
        clock = static_cast<std::uint16_t>(*hour * 60 + *minute);
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!night || !day || !clock) return std::nullopt;
  return WorldTime{*clock, *day, *night};
}

std::string unescape_blob(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A 01 at the very end, or before any byte other than 01, 02 or 03, is copied as it is.
    if (bytes[i] == '\x01' && i + 1 < bytes.size()) {
      const char next = bytes[i + 1];
      if (next == '\x01' || next == '\x02' || next == '\x03') {
        out += next == '\x01' ? '\x01' : next == '\x02' ? '\x00' : '\xff';
        // Steps over the second byte so that it can't open another pair: 01 01 02 becomes 01 02,
        // not 01 00.
        ++i;
        continue;
      }
    }
    out += bytes[i];
  }
  return out;
}

std::string rules_blob(const std::vector<std::pair<std::string, std::string>>& rules) {
  // The chunks are views into `rules`, which outlives them here.
  std::vector<std::pair<std::uint16_t, std::string_view>> chunks;
  for (const auto& [name, value] : rules) {
    if (name.size() == 2) chunks.emplace_back(u16_at(name, 0), value);
  }
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string joined;
  for (const auto& chunk : chunks) joined += chunk.second;
  // Unescaping waits until the chunks are joined, because an escape pair may be split between two
  // of them.
  return unescape_blob(joined);
}

std::optional<RulesMod> parse_rules_mod(std::string_view blob, std::size_t& pos) {
  // Works on a copy, so `pos` stays where it was when the entry is cut short.
  std::size_t at = pos;
  if (!skip(blob, at, 4)) return std::nullopt;
  RulesMod mod;
  mod.hash = u32_at(blob, pos);
  if (!skip(blob, at, 1)) return std::nullopt;
  // The low four bits hold the id's length, 0 to 15; the high bits are ignored.
  const std::size_t id_len = byte_at(blob, at - 1) & 0x0f;
  const auto id_at = at;
  if (!skip(blob, at, id_len)) return std::nullopt;
  std::uint64_t id = 0;
  // The id is little-endian and held in 64 bits, so bytes past the eighth are skipped without
  // being read.
  for (std::size_t i = 0; i < id_len && i < 8; ++i) {
    id |= static_cast<std::uint64_t>(byte_at(blob, id_at + i)) << (8 * i);
  }
  if (!skip(blob, at, 1)) return std::nullopt;
  const std::size_t name_len = byte_at(blob, at - 1);
  const auto name_at = at;
  if (!skip(blob, at, name_len)) return std::nullopt;
  mod.id = std::to_string(id);
  mod.name = text::utf8_lossy(blob.substr(name_at, name_len));
  pos = at;
  return mod;
}

tl::expected<RulesMods, std::string> parse_rules(std::string_view p) {
  const auto bad = tl::make_unexpected(std::string(bad_rules));
  if (p.size() < 3 || p[0] != rules_type) return bad;
  const std::size_t count = u16_at(p, 1);
  std::vector<std::pair<std::string, std::string>> rules;
  std::size_t pos = 3;
  for (std::size_t i = 0; i < count; ++i) {
    if (pos >= p.size()) return bad;
    const auto name = take_cstring(p, pos);
    if (!name || pos >= p.size()) return bad;
    const auto value = take_cstring(p, pos);
    if (!value) return bad;
    rules.emplace_back(std::string(*name), std::string(*value));
  }

  const auto blob = rules_blob(rules);
  if (blob.size() < 4) return bad;
  // Each set bit stands for one 4-byte field before the mod count. A value of 0x0003 has two bits
  // set, so the count is at 4 + 8 = 12.
  const std::size_t dlc_count = static_cast<std::size_t>(std::popcount(u16_at(blob, 2)));
  const std::size_t count_at = 4 + 4 * dlc_count;
  if (blob.size() <= count_at) return bad;

  RulesMods out;
  out.incomplete = byte_at(blob, 1) != 0;
  const std::size_t mods = byte_at(blob, count_at);
  std::size_t at = count_at + 1;
  for (std::size_t i = 0; i < mods; ++i) {
    auto mod = parse_rules_mod(blob, at);
    // One entry that is cut short rejects the whole list; bytes after the last entry are ignored.
    if (!mod) return bad;
    out.mods.push_back(std::move(*mod));
  }
  std::reverse(out.mods.begin(), out.mods.end());
  return out;
}

}  // namespace kelo::a2s
