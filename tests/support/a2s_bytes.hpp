// Building A2S answers byte by byte for tests: info and rules payloads, the DayZ mod-list blob,
// its escaping and its split into 2-byte-named rules, and split-answer parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::testing::a2s_bytes {

// A zero-terminated string.
std::string cstr(std::string_view s);
std::string u16le(std::uint16_t v);
std::string u32le(std::uint32_t v);

struct Info {
  std::string name = "KELO Chernarus";
  std::string map = "chernarusplus";
  std::uint8_t players = 42;
  std::uint8_t max_players = 60;
  std::string version = "1.26.159040";
  // Everything after the version string: the extra data flag and its fields.
  std::string extra;
};

// The payload of an info answer ("I"...), without the -1 header.
std::string info_payload(const Info& info);
// Extra data with the game port, the Steam id and the keywords (flags 0x80, 0x10, 0x20, 0x01).
std::string extra_with_keywords(std::string_view keywords);

struct Mod {
  std::uint32_t hash = 0;
  std::uint64_t id = 0;
  std::string name;
};

// The unescaped mod-list blob: byte 0, overflow flag, DLC bits, one 4-byte value per set bit,
// mod count and the entries (the id in as few bytes as it needs).
std::string mod_blob(const std::vector<Mod>& mods, bool overflow = false, std::uint16_t dlc = 0);
// Escapes 01 -> 01 01, 00 -> 01 02, FF -> 01 03, as servers send the blob.
std::string escape_blob(std::string_view blob);

// A rules payload ("E", count, name/value pairs) without the -1 header.
std::string rules_payload(const std::vector<std::pair<std::string, std::string>>& rules);
// The rules a server sends for a blob: escaped, cut into chunks of `chunk` bytes named by their
// index (from 1) and the byte 04, between a few ordinary rules.
std::vector<std::pair<std::string, std::string>> blob_rules(std::string_view blob, std::size_t chunk = 100);

// A whole answer: the -1 header and the payload.
std::string whole(std::string_view payload);
// One part of a split answer.
std::string split_part(std::string_view id, std::uint8_t total, std::uint8_t number, std::string_view bytes);

}  // namespace kelo::testing::a2s_bytes
