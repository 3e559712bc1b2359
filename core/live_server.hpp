// What a game server reports about itself when queried: the record the interface shows as the
// server's live state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_out.hpp"

namespace kelo {

// The in-game clock carried by the server's keywords.
struct WorldTime {
  std::uint16_t minute = 0;           // hours * 60 + minutes of the in-game time
  std::uint16_t day_speed_x10 = 0;    // the time acceleration, times ten
  std::uint16_t night_speed_x10 = 0;  // the night-time acceleration, times ten
  friend bool operator==(const WorldTime&, const WorldTime&) = default;
};

struct LiveServer {
  std::string name;
  std::string map;
  std::uint8_t players = 0;
  std::uint8_t max_players = 0;
  std::uint32_t ping_ms = 0;
  std::string version;  // may be empty
  std::optional<WorldTime> world_time;
  friend bool operator==(const LiveServer&, const LiveServer&) = default;
};

// The answer of a server query is shown unchanged.
using ServerInfo = LiveServer;

void write_members(json::Members& m, const WorldTime& t);
void write_members(json::Members& m, const LiveServer& s);

}  // namespace kelo
