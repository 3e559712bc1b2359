// What a game server reports about itself when queried, written for the interface unchanged as
// the server's live state.
#pragma once

#include "core/a2s.hpp"
#include "core/json_out.hpp"

namespace kelo {

using LiveServer = ServerInfo;

void write_members(json::Members& m, const WorldTime& t);
void write_members(json::Members& m, const ServerInfo& s);

}  // namespace kelo
