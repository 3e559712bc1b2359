// The launcher's self-update: the check against the release manifest, the install of the
// offered version with its bookkeeping, the loop that does both without the player, and the two
// commands that do them on request.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "core/problem.hpp"
#include "platform/updater.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/coordinator_state.hpp"
#include "runtime/stop_signal.hpp"

namespace kelo {

class Coordinator;

inline constexpr auto update_check_limit = std::chrono::seconds(60);
inline constexpr auto update_download_limit = std::chrono::seconds(2400);
inline constexpr auto update_turn_cap = std::chrono::seconds(30);

// What a check answers: the offered version (none: nothing newer), or the failure's text.
using UpdateCheckOutcome = tl::expected<std::optional<std::string>, std::string>;

// A downloaded package with the release it belongs to, ready to be verified and installed.
struct PreparedInstaller {
  Release release;
  std::shared_ptr<DownloadedPackage> package;
};

// The updater's two operations. The check drops a release that is not next to the manifest
// ("the release is not next to the manifest"); the download checks again first: "no update
// found", "the manifest now offers {}", the same placement rule.
boost::asio::awaitable<UpdateCheckOutcome> check_update_task(std::shared_ptr<Coordinator> c);
boost::asio::awaitable<tl::expected<PreparedInstaller, std::string>> install_update_task(std::shared_ptr<Coordinator> c,
                                                                                         std::string expected);
// Verifies the package, installs exactly the verified file and restarts into it. Blocking.
// Answers the first failure's text; nothing when the restart is under way.
std::optional<std::string> run_installer(const Coordinator& c, PreparedInstaller installer);

// Records a check's outcome in the state and logs it; gives a failure's text back. Does not publish.
std::optional<std::string> apply_update_check(Coordinator& c, const UpdateCheckOutcome& outcome);

// Whether the game or its anti-cheat runs, or ACTION_FAILED (UPDATE_LAUNCHER, "could not list
// running programs").
boost::asio::awaitable<tl::expected<bool, Problem>> check_running_programs(std::shared_ptr<Coordinator> c);

// An automatic install may begin now.
bool update_install_target(const CoordinatorState& state);
// The install guard: the version to install, or why not.
tl::expected<std::string, Problem> no_update_found(const std::optional<std::string>& update, bool launching,
                                                   bool game_running);

// The check procedure, under the update lock, bounded by 60 s and the stop signal; its failure text.
boost::asio::awaitable<std::optional<std::string>> check_launcher_update(std::shared_ptr<Coordinator> c);
// The install procedure, under the game lock; its problem, if any.
boost::asio::awaitable<std::optional<Problem>> install_launcher_update(std::shared_ptr<Coordinator> c, bool automatic);

// How long the loop waits before its next turn: until the next check is due, at most `cap`;
// zero when no check has run yet or it is overdue.
Duration update_loop_wait(std::optional<MonotonicTime> next_check, MonotonicTime now,
                          Duration cap = update_turn_cap);

// The loop itself, with its turn cap; it ends at once without an updater.
boost::asio::awaitable<void> launcher_update_loop_with(std::shared_ptr<Coordinator> c, Duration turn_cap);

CommandTask check_update_command(CoordinatorRef c);
CommandTask install_update_command(CoordinatorRef c);

}  // namespace kelo
