// The A2S query protocol of Source-engine game servers, as DayZ servers answer it on their query
// port: the request datagrams, the joining of split answers, and the readers of the info and
// rules answers. Pure code over bytes; the sockets and their timing live in the platform layer.
//
// All multi-byte numbers on the wire are little-endian. Every text read from an answer is
// decoded as UTF-8 with each invalid sequence replaced by U+FFFD.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace kelo {

// The in-game clock a server advertises in its keywords.
struct WorldTime {
  std::uint16_t minute = 0;  // minute of the day, 0 to 1439
  std::uint16_t day_speed_x10 = 0;
  std::uint16_t night_speed_x10 = 0;
  friend bool operator==(const WorldTime&, const WorldTime&) = default;
};

// The live state of a server from its info answer.
struct ServerInfo {
  std::string name;
  std::string map;
  std::uint8_t players = 0;
  std::uint8_t max_players = 0;
  // From the sending of the request that was answered to the arrival of its answer.
  std::uint32_t ping_ms = 0;
  std::string version;
  std::optional<WorldTime> world_time;
  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

// One mod of the server's mod list.
struct RulesMod {
  std::string id;  // Workshop id in decimal
  std::string name;
  std::uint32_t hash = 0;
  friend bool operator==(const RulesMod&, const RulesMod&) = default;
};

// The mod list read from a rules answer.
struct RulesMods {
  std::vector<RulesMod> mods;  // the last entry of the server's list first
  bool incomplete = false;     // the server says its list was cut short
  friend bool operator==(const RulesMods&, const RulesMods&) = default;
};

struct InfoAndMods {
  ServerInfo info;
  std::vector<RulesMod> mods;
  bool mods_incomplete = false;
  friend bool operator==(const InfoAndMods&, const InfoAndMods&) = default;
};

namespace a2s {

inline constexpr char info_type = 'I';
inline constexpr char rules_type = 'E';
inline constexpr char challenge_type = 'A';

// "TSource Engine Query" and its terminating zero byte.
inline constexpr std::string_view info_payload{"TSource Engine Query\0", 21};
inline constexpr std::string_view rules_payload = "V";

inline constexpr std::string_view bad_info = "bad A2S_INFO";
inline constexpr std::string_view bad_rules = "bad A2S_RULES";
inline constexpr std::string_view short_split = "short split reply";

// A split answer may not join to more than this: a hostile server could otherwise make every
// query hold 255 parts of 64 KiB.
inline constexpr std::size_t max_split_answer = 1024 * 1024;

// The first request: the -1 header and the payload, followed by FF FF FF FF when
// `placeholder` is set (the rules request asks for a challenge that way).
std::string first_request(std::string_view payload, bool placeholder);
// The request repeated with the server's 4 challenge bytes after the payload.
std::string challenged_request(std::string_view payload, std::string_view challenge);

// The challenge bytes when `answer` (a payload) is a challenge: "A" and at least 4 more bytes.
std::optional<std::string> challenge_of(std::string_view answer);

// Collects the datagrams of one answer, which may come whole or in parts.
struct Reassembly {
  std::optional<std::array<char, 4>> id;  // fixed by the first part received
  std::vector<std::optional<std::string>> slots;
  std::size_t collected = 0;  // bytes held in the slots
};

struct Fed {
  enum class Kind {
    Pending,     // nothing complete yet (the datagram may have been ignored)
    Answer,      // `payload` holds a complete answer
    ShortSplit,  // a split answer joined to fewer than 4 bytes, or to more than the cap
  };
  Kind kind = Kind::Pending;
  std::string payload;
};

// Takes one received datagram. A datagram with the -1 header is a whole answer; one with the -2
// header and at least 12 bytes is a part (id, total, number, then its bytes). Anything else is
// ignored.
Fed feed(Reassembly& r, std::string_view datagram);

// Whether a payload is one of the accepted answer types (one or two type bytes).
bool accepted(std::string_view payload, std::string_view types);

// The info answer without its round-trip time; the error is "bad A2S_INFO".
tl::expected<ServerInfo, std::string> parse_info(std::string_view payload);

// The keywords from the fields after the version string, when the flag byte announces them and
// everything before them is present in full.
std::optional<std::string_view> parse_extra_data(std::string_view rest);

// The in-game clock from keywords such as "battleye,etm4.000000,entm8.000000,12:34"; present
// only when the day speed, night speed and clock are all given.
std::optional<WorldTime> parse_keywords_time(std::string_view keywords);

// The mod list carried by a rules answer; the error is "bad A2S_RULES".
tl::expected<RulesMods, std::string> parse_rules(std::string_view payload);

// The data of the rules whose names are 2 bytes long, ordered by the names read as 16-bit
// numbers (equal names keep their order), joined and unescaped.
std::string rules_blob(const std::vector<std::pair<std::string, std::string>>& rules);

// Undoes the escaping of the mod-list blob: 01 01 -> 01, 01 02 -> 00, 01 03 -> FF.
std::string unescape_blob(std::string_view bytes);

// One mod entry at `pos` of the blob; moves `pos` past it. Nothing when it is cut short.
std::optional<RulesMod> parse_rules_mod(std::string_view blob, std::size_t& pos);

}  // namespace a2s

}  // namespace kelo
