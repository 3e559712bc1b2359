/*
 * Decides whether Steam may be restarted for pending mod updates and carries the restart out in a
 * separate task. `steam_restart_step` feeds the restart policy held in the coordinator's state and
 * acts on its answer, which may be a warning or a spawned task. That task waits for the game lock,
 * lists the processes afresh and repeats the checks, because the state may have moved since the
 * decision.
 */
#include "runtime/restart_for_mods.hpp"

#include <algorithm>

#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/mods_wanted.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/coordinator_snapshot.hpp"
#include "runtime/steam_control.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

// A missing list gives false, so a failed listing blocks the restart instead of passing for an
// idle machine.
bool game_not_running(const std::optional<ProcessList>& processes) {
  if (!processes) return false;
  if (has_game_process(*processes)) return false;
  return !has_battleye_process(*processes);
}

namespace {

bool warning_shown(const SteamRestartPolicy& policy) { return policy.warned || policy.pending; }

Elapsed since_start(const Coordinator& coordinator) { return coordinator.monotonic_now() - coordinator.started_at(); }

}  // namespace

void steam_restart_step(const std::shared_ptr<Coordinator>& coordinator, const std::optional<ModSet>& pending_updates,
                        const std::optional<ProcessList>& processes) {
  // The game's own process is looked at again by the task.
  const bool out_of_the_way = processes && !has_battleye_process(*processes);
  const TimingConfig& timing = coordinator->config.timing;
  bool before = false;
  bool after = false;
  RestartStep step = RestartStep::Idle;
  {
    CoordinatorState& s = coordinator->state();
    const Elapsed now = since_start(*coordinator);
    before = warning_shown(s.restart_policy);
    // Holding is the default: `steam_starting_for_mods` is asked only once every other condition
    // allows a restart. The policy is updated either way, with `hold` as one of its inputs.
    bool hold = true;
    if (out_of_the_way && s.window_focused && !s.steam_restarting && !installing_update(s) && !s.launch_record &&
        !s.mods.job.running && s.mods.requests == 0)
      hold = steam_starting_for_mods(s, now);
    step = s.restart_policy.update(
        RestartInput{pending_updates, now, timing.restart_settle, timing.restart_cooldown, s.settings.steam_restart_auto, hold});
    after = warning_shown(s.restart_policy);
  }
  if (step == RestartStep::Restart && pending_updates) {
    coordinator->jobs.spawn(coordinator->executor(), restart_steam_for_mod_updates(coordinator, *pending_updates));
  }
  // `before` was read ahead of the update, so a warning already showing is not logged again, while
  // a warning that appears or disappears is published.
  if (step == RestartStep::Warn && !before) coordinator->log("Steam restart for mod updates: player warned");
  if (before != after) coordinator->publish();
}

asio::awaitable<void> restart_steam_for_mod_updates(std::shared_ptr<Coordinator> coordinator, ModSet set) {
  auto lock = coordinator->locks.game.lock();
  // The guard lives until the coroutine ends, so the process listing, the checks and the restart
  // itself all happen under one turn.
  async::AsyncLock::Guard guard = co_await std::move(lock);
  auto run = run_blocking_step(coordinator->step_runner(), policy::STEP, "list processes", step::list_processes());
  auto listed = co_await std::move(run);
  std::optional<ProcessList> processes;
  // Any other end leaves `processes` empty, which makes `game_not_running` false and calls the
  // restart off.
  if (listed.end == RunEnd::Done) processes = std::move(*listed.value);

  bool go = false;
  bool taken = false;
  {
    CoordinatorState& s = coordinator->state();
    std::optional<ModSet> current;
    const KnownServer* selected = selected_server(s);
    if (s.readiness && selected && s.readiness->server_id == selected->id) current = pending_mod_updates(*s.readiness);
    go = s.settings.steam_restart_auto && s.window_focused && !s.launch_record && !installing_update(s) &&
         !s.steam_restarting && !s.mods.job.running && s.mods.requests == 0 &&
         !steam_starting_for_mods(s, since_start(*coordinator)) && current == set && game_not_running(processes);
    // Called outside the `go` condition on purpose: behind `go &&` it would be skipped whenever
    // the restart is called off.
    taken = s.restart_policy.take_pending(set);
  }

  if (go && taken) {
    coordinator->log("restarting Steam by itself: mods wait for Steam to fetch them");
    auto restart = restart_steam(coordinator);
    auto restarted = co_await std::move(restart);
    if (!restarted)
      coordinator->log(fmt::format("Steam restart for mod updates failed: {}", debug_text(restarted.error())));
    co_return;
  }
  coordinator->publish();
  coordinator->log("Steam restart for mod updates: called off, things changed meanwhile");
}

}  // namespace kelo
