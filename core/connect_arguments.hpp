// The connection arguments the game receives for a server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/server.hpp"

namespace kelo {

// "-connect={host}", "-port={port}", then "-password={password}" when the server has one and
// "-name={player}" when a player name is given. Each value goes unchanged into its own argument
// (never through a shell); the server and profile-name rules keep unsafe characters out.
std::vector<std::string> connect_arguments(const Server& server,
                                           const std::optional<std::string>& player_name);

}  // namespace kelo
