// One pass that finds out everything deciding whether the player can play on a server now, and
// the launch plan when the answer is yes. Run by the readiness tick for the chosen server and by
// the launch as its preparation; both get the same facts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/mods_request.hpp"
#include "core/readiness.hpp"
#include "core/server.hpp"
#include "platform/dayz_install.hpp"
#include "platform/steam_install.hpp"

namespace kelo {

class Coordinator;

struct LaunchPlan {
  DayzInstall dayz;
  SteamInstall steam;
  std::vector<std::string> connect_args;  // holds the server password: never logged
  std::vector<ModRef> mods;               // in the passport's order
};

using RefreshResult = std::variant<NotReady, LaunchPlan>;

// Fills `readiness` (created by the caller with the server id) with the facts found and answers
// the verdict, or the plan when ready. `processes`: a list the caller already read.
boost::asio::awaitable<RefreshResult> refresh_readiness(std::shared_ptr<Coordinator> coordinator, Server server,
                                                        Readiness& readiness,
                                                        std::optional<std::string> profile_name,
                                                        std::optional<std::vector<std::string>> processes);

// The mod ids a server may name: decimal digits that fit 64 bits. Anything else could name a
// path once linked into the game folder.
bool admissible_mod_id(std::string_view id);

// Where the server is reached: the relay when the player chose it and one is configured.
std::string connect_host(const Server& server, bool ru_relay, const std::optional<std::string>& relay_address);

}  // namespace kelo
