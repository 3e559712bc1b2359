// Restarting Steam by itself so that it fetches pending mod updates: the readiness tick asks the
// restart policy on every verdict (held back whenever the moment is wrong), warns the player, and
// hands a decided restart to a task that checks everything once more before touching Steam.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/mods_request.hpp"
#include "platform/process_list.hpp"

namespace kelo {

class Coordinator;

// Neither the game nor its BattlEye launcher runs, by a list that could be read.
bool game_not_running(const std::optional<ProcessList>& processes);

// The tick's step after it applied a verdict of the chosen server, with the verdict's pending
// updates and the process list the tick read.
void steam_restart_step(const std::shared_ptr<Coordinator>& coordinator, const std::optional<ModSet>& pending_updates,
                        const std::optional<ProcessList>& processes);

// Restarts Steam for `set` when nothing changed since the policy decided; otherwise calls the
// restart off. Holds the `game` turn throughout.
boost::asio::awaitable<void> restart_steam_for_mod_updates(std::shared_ptr<Coordinator> coordinator, ModSet set);

}  // namespace kelo
