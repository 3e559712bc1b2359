/*
 * Maps the fields of a server's query answer and its world time to JSON members, each key spelled
 * like the field it carries.
 */
#include "core/live_server.hpp"

namespace kelo {

void write_members(json::Members& m, const WorldTime& t) {
  m("minute", t.minute)("day_speed_x10", t.day_speed_x10)("night_speed_x10", t.night_speed_x10);
}

void write_members(json::Members& m, const ServerInfo& s) {
  m("name", s.name)("map", s.map)("players", s.players)("max_players", s.max_players);
  m("ping_ms", s.ping_ms)("version", s.version)("world_time", s.world_time);
}

}  // namespace kelo
