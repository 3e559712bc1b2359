/*
 * Finds, closes, restarts and addresses the Steam client through steps on the blocking pool, and
 * turns their outcomes into problems the page can show. The actions go through `steam_for_action`,
 * which refuses them during a mod removal and supplies the installation that the later steps need.
 * Closing and starting are recorded with `update_steam_state` under its own lock. A restart
 * strings these parts together and must reach its end on every path, because the
 * `steam_restarting` flag it raises is lowered there.
 */
#include "runtime/steam_control.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/mods_wanted.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/mods_job.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

namespace {

// A Steam command's run as the caller's problem: the step's own text, or "timed out".
template <class T>
Problem command_failed(const Coordinator& coordinator, Action action, const RunOutcome<T>& outcome) {
  // `outcome.error` is read only for a failed run; any other end that is not Done is told as a
  // time-out.
  return coordinator.action_failed(action, outcome.end == RunEnd::Failed ? outcome.error : std::string("timed out"));
}

// None means that the processes are unknown, not that there are none, so callers must not take it
// for Steam being gone.
asio::awaitable<std::optional<ProcessList>> read_process_list(const Coordinator& coordinator) {
  auto run = run_blocking_step(coordinator.step_runner(), policy::STEP, "list processes", step::list_processes());
  auto listed = co_await std::move(run);
  if (listed.end != RunEnd::Done) co_return std::nullopt;
  // The step's value is itself optional: a listing that ran but yielded nothing also comes out as
  // none.
  co_return std::move(*listed.value);
}

// Suspends the coroutine on its own executor, so no thread is blocked during the pause.
asio::awaitable<void> sleep_for(Duration pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::optional<Problem> refused_during_removal(Coordinator& coordinator, Action action) {
  if (action == Action::RedownloadMod || !coordinator.state().mods.removing) return std::nullopt;
  return coordinator.action_failed_str(action, "Steam is closed while a mod is removed");
}

// Checks for a removal at the moment of acting, so a command that waited for its turn is still
// refused if a removal began meanwhile.
asio::awaitable<tl::expected<SteamInstall, Problem>> steam_for_action(std::shared_ptr<Coordinator> coordinator,
                                                                       Action action) {
  if (auto refused = refused_during_removal(*coordinator, action)) co_return tl::unexpected(std::move(*refused));
  auto run = run_blocking_step(coordinator->step_runner(), policy::STEP, "find Steam", step::locate_steam());
  auto located = co_await std::move(run);
  if (located.end != RunEnd::Done) co_return tl::unexpected(coordinator->action_failed_str(action, "timed out"));
  // The step ended but found no Steam, unlike the line before, where the search itself did not end
  // properly.
  if (!*located.value) co_return tl::unexpected(Problem::of(ProblemCode::SteamNotFound));
  co_return std::move(**located.value);
}

asio::awaitable<tl::expected<bool, Problem>> close_steam(std::shared_ptr<Coordinator> coordinator, SteamInstall install,
                                                         Action action) {
  // Marked before anything is sent, so that Steam's disappearance is already known as the
  // launcher's doing when it is noticed. The mark stays even if the shutdown then fails.
  auto mark = update_steam_state(coordinator, SteamChange::mark_steam_closed);
  co_await std::move(mark);

  auto before = read_process_list(*coordinator);
  const std::optional<ProcessList> running = co_await std::move(before);
  // If the list could not be read, the shutdown is sent anyway; only a list without a Steam
  // process skips it.
  if (running && !has_steam_process(*running)) co_return true;
  auto run = run_user_action_step(coordinator->step_runner(), policy::USER_ACTION, "shut Steam down",
                                  step::shutdown_steam(std::move(install)));
  auto handed = co_await std::move(run);
  if (handed.end != RunEnd::Done) co_return tl::unexpected(command_failed(*coordinator, action, handed));

  // Counted from the moment the command was handed over, so the time that step took does not
  // shorten the wait.
  const MonotonicTime deadline = coordinator->monotonic_now() + coordinator->config.timing.steam_close_wait;
  // Pauses first and looks afterwards. With a wait of 2 s and quick listings the looks come at
  // about 0.5, 1, 1.5 and 2 s; the last one begins its pause before the deadline and may end after
  // it.
  while (coordinator->monotonic_now() < deadline) {
    auto pause = sleep_for(steam_exit_poll);
    co_await std::move(pause);
    auto look = read_process_list(*coordinator);
    const std::optional<ProcessList> list = co_await std::move(look);
    // A failed listing proves nothing, so the loop goes on to the next look.
    if (list && !has_steam_process(*list)) co_return true;
  }
  co_return false;
}

asio::awaitable<tl::expected<void, Problem>> restart_steam(std::shared_ptr<Coordinator> coordinator) {
  {
    CoordinatorState& s = coordinator->state();
    std::optional<ModSet> pending;
    // Without a readiness there is nothing to compare, and the policy is told of the restart with
    // no pending set.
    if (s.readiness) pending = pending_mod_updates(*s.readiness);
    // The policy gets the time since the coordinator started, a duration and not a clock reading.
    s.restart_policy.note_restart(std::move(pending), coordinator->monotonic_now() - coordinator->started_at());
    s.steam_restarting = true;
  }
  coordinator->publish();

  auto refresh = refresh_mods_state(coordinator);
  co_await std::move(refresh);

  // Starts out as success and is overwritten by whichever stage fails. No stage returns early, so
  // the flag below is always lowered and published.
  tl::expected<void, Problem> result;
  auto find = steam_for_action(coordinator, Action::RestartSteam);
  auto install = co_await std::move(find);
  if (!install) {
    result = tl::unexpected(std::move(install.error()));
  } else {
    // Passes a copy of the installation, since the start command below needs it again.
    auto close = close_steam(coordinator, *install, Action::RestartSteam);
    auto closed = co_await std::move(close);
    // Only an error stops the restart here. A plain false, Steam still running at the deadline,
    // goes on to the start command.
    if (!closed) {
      result = tl::unexpected(std::move(closed.error()));
    } else {
      {
        CoordinatorState& s = coordinator->state();
        s.mods.request.reset_retry();
      }
      auto run = run_user_action_step(coordinator->step_runner(), policy::USER_ACTION, "start Steam",
                                      step::start_steam_client(*install));
      auto started = co_await std::move(run);
      if (started.end != RunEnd::Done) result = tl::unexpected(command_failed(*coordinator, Action::RestartSteam, started));
      // Recorded even when the start command failed, replacing the mark that `close_steam` left.
      auto mark = update_steam_state(coordinator, SteamChange::mark_steam_started);
      co_await std::move(mark);
      if (result) {
        coordinator->log("restarted Steam");
        coordinator->wake(LoopId::Tick);
      }
    }
  }
  {
    CoordinatorState& s = coordinator->state();
    s.steam_restarting = false;
  }
  coordinator->publish();
  co_return result;
}

asio::awaitable<tl::expected<void, Problem>> open_steam_url(std::shared_ptr<Coordinator> coordinator, std::string url,
                                                            Action action) {
  // Refuses at once instead of after the wait for the turn; `steam_for_action` repeats the check
  // once the turn is held.
  if (auto refused = refused_during_removal(*coordinator, action)) co_return tl::unexpected(std::move(*refused));
  auto lock = coordinator->locks.steam_start.lock();
  async::AsyncLock::Guard guard = co_await std::move(lock);
  auto find = steam_for_action(coordinator, action);
  auto install = co_await std::move(find);
  if (!install) co_return tl::unexpected(std::move(install.error()));
  auto run = run_user_action_step(coordinator->step_runner(), policy::USER_ACTION, "open a Steam link",
                                  step::open_steam_uri(std::move(*install), std::move(url)));
  auto handed = co_await std::move(run);
  if (handed.end != RunEnd::Done) co_return tl::unexpected(command_failed(*coordinator, action, handed));
  co_return tl::expected<void, Problem>{};
}

asio::awaitable<void> update_steam_state(std::shared_ptr<Coordinator> coordinator, SteamChange change) {
  auto lock = coordinator->locks.steam.lock();
  async::AsyncLock::Guard guard = co_await std::move(lock);
  {
    CoordinatorState& s = coordinator->state();
    // 1 stands for closed by the launcher and 2 for started by it; a later change overwrites the
    // earlier one.
    s.steam_state.steam_action = change == SteamChange::mark_steam_closed ? 1 : 2;
  }
}

asio::awaitable<std::optional<std::vector<CrashDumpEntry>>> crash_dumps(std::shared_ptr<Coordinator> coordinator) {
  // A copy, so that the step works on this installation even if the state changes while it runs.
  auto dayz = coordinator->state().dayz_install;
  if (!dayz) co_return std::nullopt;
  auto run = plain::list_crash_dumps(*coordinator, std::move(*dayz));
  co_return co_await std::move(run);
}

}  // namespace kelo
