/*
 * Moves the launcher's picture of the game and the selected server on by one pass. readiness_tick
 * reads the process list, and update_processes_and_watch compares it with the last known state,
 * judges a launch under way and leaves its findings in a WatchStep for logging and for starting
 * jobs. A readiness is then computed or reused, and set_readiness takes it only if the selection
 * and configuration still match after the waits. launch_follow_job and in_game_monitor look for
 * crash dumps around one run of the game, and the start counter tells them whether that run is
 * still the current one.
 */
#include "runtime/readiness_tick.hpp"

#include <algorithm>
#include <limits>

#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/crash_dump.hpp"
#include "core/mods_wanted.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/server_list_apply.hpp"
#include "runtime/link_monitor.hpp"
#include "runtime/launch_journal_steps.hpp"
#include "runtime/loops.hpp"
#include "runtime/mods_job.hpp"
#include "runtime/restart_for_mods.hpp"
#include "runtime/readiness_refresh.hpp"
#include "runtime/steam_control.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

Readiness bare_readiness(std::string server_id, ReadinessState state, Problem notice) {
  Readiness r;
  r.server_id = std::move(server_id);
  r.state = state;
  r.notice = std::move(notice);
  return r;
}

// Only a catalog refused for an unknown schema asks for a newer launcher. Every other case is a
// configuration error, including no recorded error at all, which is shown as a default one.
Readiness no_server_readiness(const std::optional<ConfigError>& config_error) {
  if (config_error && config_error->code == ConfigErrorCode::CatalogRejected &&
      config_error->error.code == DocumentErrorCode::UnknownSchema)
    return bare_readiness("", ReadinessState::LauncherUpdateRequired, Problem::of(ProblemCode::LauncherUpdateRequired));
  return bare_readiness("", ReadinessState::ConfigError,
                        Problem::config(config_error.value_or(ConfigError{})));
}

// Returns false and changes nothing when the result belongs to another server, an older
// configuration or a stale passport verdict, as can happen after the waits of a refresh. With no
// server selected the id is empty, which matches what no_server_readiness builds.
bool set_readiness(Coordinator& coordinator, std::uint64_t generation, Readiness readiness) {
  CoordinatorState& s = coordinator.state();
  const KnownServer* selected = selected_server(s);
  const std::string id = selected ? selected->id : std::string();
  if (readiness.server_id != id || generation != s.config_generation ||
      passport_verdict_stale(s, id, readiness.passport))
    return false;
  // Comes before the launch is asked about, so that an outcome decided in this tick is taken into
  // account.
  settle_launch_outcome(s);
  // Only READY is replaced; a problem found during a launch stays visible.
  if (launch_under_way(s) && readiness.state == ReadinessState::Ready) {
    readiness.state = ReadinessState::Launching;
    readiness.notice = Problem::of(ProblemCode::Launching);
  }
  ReadinessLogKey key{readiness.server_id, readiness.state, readiness.notice.code};
  std::optional<std::string> line;
  auto& last = s.readiness_memory.last_logged;
  // One line per change of server, state or notice code; a notice that differs only in its details
  // logs nothing. The name table is indexed by the state's value, so both must keep the same
  // order.
  if (!last || *last != key) {
    // Without a server there is no id to name, and no blank where it would stand.
    line = fmt::format("readiness{}{}: {}, notice {}", readiness.server_id.empty() ? "" : " ", readiness.server_id,
                       enum_debug_names(json::Tag<ReadinessState>{})[static_cast<std::size_t>(readiness.state)],
                       debug_text(readiness.notice));
    last = std::move(key);
  }
  s.readiness = std::move(readiness);
  if (line) coordinator.log(*line);
  coordinator.publish();
  return true;
}

namespace {

// In the coordinator's jobs, which the exit ends; a job offered after that is dropped.
void spawn_job(const std::shared_ptr<Coordinator>& coordinator, asio::awaitable<void> job) {
  coordinator->jobs.spawn(coordinator->executor(), std::move(job));
}

// The match is exact, case included, so the process list has to spell names as the lower-case
// constants here do.
bool in_list(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The launch failures that a game showing up late overrides; any other problem stays in place.
bool failed_launch_problem(const std::optional<Problem>& p) {
  if (!p) return false;
  switch (p->code) {
    case ProblemCode::LaunchTimedOut:
    case ProblemCode::BattleyeFailed:
    case ProblemCode::GameExitedEarly:
    case ProblemCode::GameCrashed:
    case ProblemCode::AntivirusBlocked:
      return true;
    default:
      return false;
  }
}

// What the process and watch update leaves for after it, once the state is changed.
struct WatchStep {
  bool appeared_after_failure = false;
  // The start counter of a run first seen in this pass.
  std::optional<std::uint64_t> newly_started;
  // Moved out of the memory, so this is the only record of the run from here on.
  std::optional<GameRun> ended_run;
  std::optional<std::string> outcome_line;
  std::optional<std::uint64_t> journal_stamp;
  // Set when the launch got its outcome in this pass; the tick must then settle and publish it
  // even if its readiness is refused.
  bool decided = false;
  // Taken from the list, or from the last known state when there was none.
  bool present = false;
};

// Contains no wait, so the whole change is made in one go; whatever needs waiting is left to the
// tick through the result. Without a process list, neither a start nor an end of the game is
// concluded.
WatchStep update_processes_and_watch(Coordinator& c, CoordinatorState& s,
                                     const std::optional<std::vector<std::string>>& processes) {
  WatchStep out;
  auto& memory = s.readiness_memory;
  const MonotonicTime now = c.monotonic_now();
  if (processes) {
    const bool seen = in_list(*processes, "dayz_x64.exe");
    if (seen && !s.game_running) {
      memory.game_start_counter += 1;
      // The dumps stay none until launch_follow_job has listed them. The counter only goes up, so
      // a job started for an earlier run can tell that it is out of date.
      memory.game_run = GameRun{std::nullopt, std::nullopt, memory.game_start_counter, c.now_unix_seconds()};
      out.newly_started = memory.game_start_counter;
    } else if (!seen && s.game_running) {
      out.ended_run = std::exchange(memory.game_run, std::nullopt);
      if (s.news.news_pending) {
        s.news.news_pending = false;
        c.wake(LoopId::News);
      }
      if (s.weather_state.weather_pending) {
        s.weather_state.weather_pending = false;
        c.wake(LoopId::Weather);
      }
      // The session just ended: the played time is asked again whatever its usual gap says.
      s.played_state.due = true;
      // Set here as well, so that the first-list check below does not wake the same loop a second
      // time.
      s.game_state_known = true;
      c.wake(LoopId::Played);
    }
    if (!s.game_state_known) {
      // The played-time loop waits for the first known list before it asks anything.
      s.game_state_known = true;
      c.wake(LoopId::Played);
    }
    // Must follow the checks above, which compare the new list with the old value.
    s.game_running = seen;
    s.steam_state.steam_running = has_steam_process(*processes);
    out.present = seen;
  } else {
    out.present = s.game_running;
  }

  // Needs a real list, as the last known state would prove nothing new. The failure is withdrawn
  // and a watch begins, but it is first judged in the next pass because this one returns here.
  if (!s.launch_record && processes && out.present && failed_launch_problem(s.launch_problem)) {
    s.launch_problem.reset();
    s.launch_record = LaunchWatch::for_late_sighting(now);
    out.appeared_after_failure = true;
    return out;
  }
  if (!launch_under_way(s)) return out;
  LaunchWatch& watch = *s.launch_record;
  bool battleye_now = false;
  if (processes) {
    if (out.present) {
      // If the first list since the launch began already shows the game, the sighting is dated
      // back to the launch: begun at second 100 and listed at 130, it counts from 100. The flag is
      // cleared after that list, so later sightings count from now.
      if (!watch.first_seen) watch.first_seen = watch.seen_from_launch_start ? watch.launch_start : now;
      watch.last_seen = now;
    }
    watch.seen_from_launch_start = false;
    battleye_now = in_list(*processes, "dayz_be.exe");
    // Stays true once seen, while battleye_now tells about this list alone.
    watch.battleye_seen = watch.battleye_seen || battleye_now;
  }
  const WatchTimes times = watch_times(watch, now, battleye_now);
  const auto& timing = c.config.timing;
  // Without a list, presence cannot be judged, so only the time limits can decide the launch.
  const LaunchVerdict verdict = processes
                                    ? launch_verdict(times, out.present, timing.launch_wait, timing.launch_grace)
                                    : launch_verdict_deadline(times, timing.launch_wait, timing.launch_grace);
  auto outcome = verdict_outcome(verdict, watch.restored);
  if (!outcome) return out;
  watch.outcome = *outcome;
  out.decided = true;
  // Copied out because the tick clears the journal after this update, without relying on the
  // record still being there.
  out.journal_stamp = watch.journal_started_unix;
  if (verdict.kind == LaunchVerdictKind::Started)
    out.outcome_line = "game started";
  else if (!outcome->problem)
    out.outcome_line = "launch outcome unknown: the game was not seen through";
  else
    out.outcome_line = fmt::format("launch failed: {}", debug_text(*outcome->problem));
  return out;
}

}  // namespace

// The process list comes before the refresh so that the game's start or end and a launch outcome
// are in the state when readiness is worked out.
asio::awaitable<void> readiness_tick(std::shared_ptr<Coordinator> coordinator) {
  Coordinator& c = *coordinator;
  // An edited server list or an expired catalog takes effect at once, before the slow refresh.
  auto reapply = reapply_server_list(c.shared_from_this());
  co_await std::move(reapply);
  c.publish();

  auto listing = run_blocking_step<std::optional<ProcessList>>(c.step_runner(), policy::STEP, "list processes",
                                                               step::list_processes());
  auto listed = co_await std::move(listing);
  std::optional<std::vector<std::string>> processes;
  // None means the listing gave no answer, which is not an empty list. refresh_readiness then
  // tries a listing of its own.
  if (listed.end == RunEnd::Done && listed.value && *listed.value) processes = std::move(**listed.value);

  WatchStep watch = update_processes_and_watch(c, c.state(), processes);
  // The game's start or end begins or ends a rest while the window is not active.
  c.reconcile();
  if (watch.appeared_after_failure) c.log("game appeared after the launch was reported failed");
  if (watch.newly_started) {
    // Notes the crash dumps already there, so that the look after the run can tell new ones apart.
    spawn_job(coordinator, launch_follow_job(coordinator, *watch.newly_started));
    spawn_job(coordinator, watch_game_link(coordinator, *watch.newly_started));
  }
  if (watch.ended_run) spawn_job(coordinator, in_game_monitor(*watch.ended_run, coordinator));
  if (watch.outcome_line) {
    c.log(*watch.outcome_line);
    if (watch.journal_stamp) {
      auto clear = clear_launch_journal(c, watch.journal_stamp);
      co_await std::move(clear);
    }
  }

  std::uint64_t generation = 0;
  std::optional<Readiness> readiness;
  // With the game present, the last readiness for the selected server is reused as Running and the
  // slow refresh is skipped. If there is none for that server, the full refresh runs despite the
  // game.
  if (watch.present) {
    {
      CoordinatorState& s = c.state();
      generation = s.config_generation;
      const KnownServer* selected = selected_server(s);
      if (s.readiness && selected && s.readiness->server_id == selected->id) {
        readiness = *s.readiness;
        readiness->state = ReadinessState::Running;
        readiness->notice = Problem::of(ProblemCode::Running);
      }
    }
  }
  if (!readiness) {
    std::optional<KnownServer> server;
    std::optional<std::string> profile;
    std::optional<ConfigError> config_error;
    {
      CoordinatorState& s = c.state();
      // Read together with the selection, before the refresh waits, so that set_readiness can
      // notice a configuration changed meanwhile.
      generation = s.config_generation;
      if (const KnownServer* selected = selected_server(s)) server = *selected;
      // The player's setting goes before the listed name.
      profile = s.settings.profile_name ? s.settings.profile_name : s.listed_profile_name;
      config_error = s.config_error;
    }
    if (server) {
      // The state and notice are placeholders that both outcomes below overwrite. The refresh
      // fills this object by reference, so it has to stay in this frame until the wait is over.
      readiness = bare_readiness(server->id, ReadinessState::Booting, Problem::of(ProblemCode::Ready));
      auto refresh = refresh_readiness(coordinator, *server, *readiness, profile, processes);
      RefreshResult result = co_await std::move(refresh);
      if (auto* not_ready = std::get_if<NotReady>(&result)) {
        readiness->state = not_ready->state;
        readiness->notice = not_ready->notice;
      } else {
        readiness->state = ReadinessState::Ready;
        readiness->notice = Problem::of(ProblemCode::Ready);
      }
    } else {
      readiness = no_server_readiness(config_error);
    }
  }
  // What the mod policies look at is the readiness as computed, before a launch under way
  // turns READY into LAUNCHING.
  const Readiness computed = *readiness;
  const bool applied = set_readiness(c, generation, std::move(*readiness));
  // A refused readiness must not ask for mods or restart Steam for a server that is no longer
  // selected.
  if (applied) {
    request_mods_step(coordinator, computed);
    steam_restart_step(coordinator, pending_mod_updates(computed), processes);
  }
  // A refusal returns before settling or publishing, so a decided outcome or a late sighting would
  // otherwise not be shown in this pass.
  if (!applied && (watch.appeared_after_failure || watch.decided)) {
    {
      CoordinatorState& s = c.state();
      settle_launch_outcome(s);
    }
    c.publish();
  }
}

asio::awaitable<void> launch_follow_job(std::shared_ptr<Coordinator> coordinator, std::uint64_t start_counter) {
  auto list = crash_dumps(coordinator);
  const std::optional<std::vector<CrashDumpEntry>> listing = co_await std::move(list);
  auto& run = coordinator->state().readiness_memory.game_run;
  // Checked after the wait: the run may have ended or another begun during the listing, and its
  // dumps must not be noted under the wrong run.
  if (!run || run->start_counter != start_counter) co_return;
  if (listing) {
    std::vector<std::string> names;
    for (const auto& e : *listing) names.push_back(e.name);
    run->dumps_at_start = std::move(names);
  } else {
    // None says the dumps at the start are unknown, while an empty list says there were none.
    run->dumps_at_start.reset();
  }
  run->game_process_ids.reset();
}

// Takes the run by value, as the memory has already let go of it. It looks for a new dump twice,
// then reports the crash once no launch record stands in the way.
asio::awaitable<void> in_game_monitor(GameRun run, std::shared_ptr<Coordinator> coordinator) {
  Coordinator& c = *coordinator;
  const TimingConfig& timing = c.config.timing;
  std::optional<std::string> found;
  // The pauses add up: the second starts only after the first look is done. A look that fails is
  // skipped and the other still counts.
  for (const Seconds pause : {timing.crash_first_look, timing.crash_second_look}) {
    auto wait = wait_sleep_or_stop(c.stop, pause);
    if (co_await std::move(wait) == WaitOutcome::Stopped) co_return;
    auto list = crash_dumps(coordinator);
    auto listing = co_await std::move(list);
    if (!listing) continue;
    // A dump once found stays found: a crash reporter may move it away before the later look,
    // and only a newer dump replaces it.
    if (auto newest = newest_new_file(run.dumps_at_start, *listing, run.first_seen_unix)) found = newest;
  }
  if (!found) co_return;
  c.log(fmt::format("game crashed: dump {}, Windows record {}, cause {}", *found, "none", "None"));
  // While a launch record exists its own outcome is still open, so this waits for it to go, for at
  // most 30 rounds, and then gives up without setting a problem.
  for (int attempt = 0; attempt < 30; ++attempt) {
    CoordinatorState& s = c.state();
    // A newer run or a running game makes this crash old news, so it is not shown over it.
    if (s.readiness_memory.game_start_counter != run.start_counter || s.game_running) co_return;
    if (!s.launch_record) {
      // Fills an empty place or replaces the vaguer early exit; any other launch problem is kept.
      if (!s.launch_problem || s.launch_problem->code == ProblemCode::GameExitedEarly) {
        s.launch_problem = Problem::game_crashed(std::nullopt);
        c.publish();
      }
      co_return;
    }
    auto wait = wait_sleep_or_stop(c.stop, timing.crash_settle_every);
    if (co_await std::move(wait) == WaitOutcome::Stopped) co_return;
  }
}

}  // namespace kelo
