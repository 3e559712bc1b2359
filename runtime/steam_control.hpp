// What the launcher does to the Steam client: find it before acting on it, close it, restart
// it, hand it a steam:// link, and remember that the launcher itself closed or started it.
// Every command goes to Steam as a detached child through a step on the blocking pool; none is
// cut short by the application's exit, only by its own time limit.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "core/crash_dump.hpp"
#include "core/problem.hpp"
#include "platform/steam_install.hpp"

namespace kelo {

class Coordinator;

// Pause between two looks at the process list while Steam shuts down.
inline constexpr std::chrono::milliseconds steam_exit_poll{500};

// ACTION_FAILED "Steam is closed while a mod is removed" for any Steam action but the mod
// re-download while a re-download runs, from its sending to its end; the commands look at it
// before they queue for the turn it holds, so that none of them acts once it has ended. On the strand.
std::optional<Problem> refused_during_removal(Coordinator& coordinator, Action action);

// Steam's installation, or: ACTION_FAILED "Steam is closed while a mod is removed" (except for
// the mod re-download itself), STEAM_NOT_FOUND, or ACTION_FAILED "timed out".
boost::asio::awaitable<tl::expected<SteamInstall, Problem>> steam_for_action(std::shared_ptr<Coordinator> coordinator,
                                                                              Action action);

// Marks Steam as closed by the launcher, asks it to shut down and watches it go for up to
// `steam_close_wait`. True when it was seen to exit; false when it still ran at the deadline.
// Nothing is sent when no Steam process runs: on a desktop "-shutdown" would start Steam's
// bootstrap only to close it again.
boost::asio::awaitable<tl::expected<bool, Problem>> close_steam(std::shared_ptr<Coordinator> coordinator,
                                                                SteamInstall install, Action action);

// Closes Steam and starts it again, noting the restart in the restart policy and letting a
// waiting mods request ask again at once. `steam_restarting` is published true for its length.
boost::asio::awaitable<tl::expected<void, Problem>> restart_steam(std::shared_ptr<Coordinator> coordinator);

// Hands `url` to Steam, one link at a time.
boost::asio::awaitable<tl::expected<void, Problem>> open_steam_url(std::shared_ptr<Coordinator> coordinator,
                                                                   std::string url, Action action);

enum class SteamChange { mark_steam_closed, mark_steam_started };
// Records the launcher's own Steam action, in step with the readiness refresh; publishes nothing.
boost::asio::awaitable<void> update_steam_state(std::shared_ptr<Coordinator> coordinator, SteamChange change);

// The game's crash dumps; none before an installation was found or when they cannot be listed.
boost::asio::awaitable<std::optional<std::vector<CrashDumpEntry>>> crash_dumps(std::shared_ptr<Coordinator> coordinator);

}  // namespace kelo
