/*
 * Builds the connection arguments as separate strings, host and port first; a player name that is
 * present but empty still yields "-name=".
 */
#include "core/connect_arguments.hpp"

#include <fmt/format.h>

namespace kelo {

std::vector<std::string> connect_arguments(const Server& server,
                                           const std::optional<std::string>& player_name) {
  std::vector<std::string> args;
  args.push_back(fmt::format("-connect={}", server.host));
  args.push_back(fmt::format("-port={}", server.port));
  if (server.password) args.push_back(fmt::format("-password={}", *server.password));
  if (player_name) args.push_back(fmt::format("-name={}", *player_name));
  return args;
}

}  // namespace kelo
