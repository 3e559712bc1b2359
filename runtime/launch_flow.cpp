/*
 * Takes a play request from the first refusals to the started game, one launch at a time under the
 * game lock. prepare works out the readiness and a plan, launch_flow then marks the launch in the
 * state, saves the journal and starts the game. Each co_await lets other work change the state, so
 * the configuration generation and the passport verdict are compared again after the waits. An
 * empty answer means that the launch was not refused or seen to fail, and its record stays for the
 * launch watch.
 */
#include "runtime/launch_flow.hpp"

#include <fmt/format.h>

#include "runtime/coordinator.hpp"
#include "runtime/launch_journal_steps.hpp"
#include "runtime/mods_job.hpp"
#include "runtime/readiness_refresh.hpp"
#include "runtime/readiness_tick.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

namespace {

// Bounds the repeats, so that a configuration that keeps changing cannot hold the launch, and with
// it the game lock, forever.
constexpr int preparation_passes = 3;

Problem changed() { return Problem::of(ProblemCode::Changed); }

// The preparation's answer: the readiness to show and, when the player can play, the plan.
struct Prepared {
  Readiness readiness;
  std::optional<LaunchPlan> plan;
  std::uint64_t generation = 0;
};

asio::awaitable<Prepared> prepare(std::shared_ptr<Coordinator> coordinator) {
  Coordinator& c = *coordinator;
  Prepared prepared;
  for (int pass = 1;; ++pass) {
    std::optional<KnownServer> server;
    std::optional<std::string> profile;
    std::optional<ConfigError> config_error;
    {
      CoordinatorState& s = c.state();
      prepared.generation = s.config_generation;
      // Copied, because the refresh below suspends and the list may be replaced meanwhile, which
      // would leave the pointer dangling.
      if (const KnownServer* selected = selected_server(s)) server = *selected;
      profile = s.settings.profile_name ? s.settings.profile_name : s.listed_profile_name;
      config_error = s.config_error;
    }
    // Drops the plan of an earlier pass; otherwise a pass that ends not ready would return with an
    // outdated plan and look playable.
    prepared.plan.reset();
    if (!server) {
      prepared.readiness = no_server_readiness(config_error);
    } else {
      prepared.readiness = bare_readiness(server->id, ReadinessState::Booting, Problem::of(ProblemCode::Ready));
      auto refresh = refresh_readiness(coordinator, *server, prepared.readiness, profile, std::nullopt);
      RefreshResult result = co_await std::move(refresh);
      if (auto* not_ready = std::get_if<NotReady>(&result)) {
        prepared.readiness.state = not_ready->state;
        prepared.readiness.notice = not_ready->notice;
      } else {
        prepared.readiness.state = ReadinessState::Ready;
        prepared.readiness.notice = Problem::of(ProblemCode::Ready);
        prepared.plan = std::get<LaunchPlan>(std::move(result));
      }
    }
    // If the generation was 7 at the start of the pass and is 8 now, the result describes old
    // settings and another pass reads everything afresh.
    const bool stale = (c.state().config_generation != prepared.generation ||
             passport_verdict_stale(c.state(), prepared.readiness.server_id, prepared.readiness.passport));
    // After the last pass the result is used even if stale: the re-checks below refuse it.
    if (!stale || pass >= preparation_passes) co_return prepared;
  }
}

}  // namespace

asio::awaitable<std::optional<Problem>> launch_flow(std::shared_ptr<Coordinator> coordinator) {
  Coordinator& c = *coordinator;
  // Read before waiting for the lock. An installation may start and end during that wait, and the
  // phase alone would then show nothing; a changed counter still does.
  const std::uint64_t install_starts_seen = c.state().update.install_counter;
  if (installing_update(c.state())) co_return Problem::of(ProblemCode::LauncherUpdating);

  auto lock = c.locks.game.lock();
  // The guard lives until the coroutine ends, so a second request waits here and then meets the
  // record or the running game in the checks below.
  async::AsyncLock::Guard game_guard = co_await std::move(lock);
  if ((c.state().update.install_counter != install_starts_seen)) co_return changed();
  if (c.state().launch_record) co_return Problem::of(ProblemCode::AlreadyLaunching);
  if (c.state().game_running) co_return Problem::of(ProblemCode::Running);

  auto preparation = prepare(coordinator);
  Prepared prepared = co_await std::move(preparation);
  const std::uint64_t generation = prepared.generation;
  set_readiness(c, generation, prepared.readiness);
  // Nothing has been recorded yet, so a refusal up to this point needs no undoing.
  if (!prepared.plan) co_return prepared.readiness.notice;
  if ((c.state().config_generation != generation)) co_return changed();

  {
    // Only waits until no route change is under way; the launch does not keep the lock.
    auto route = c.locks.route.lock();
    async::AsyncLock::Guard route_guard = co_await std::move(route);
  }

  const std::uint64_t started_unix = c.now_unix_seconds();
  const std::string server_id = prepared.readiness.server_id;
  const PassportState passport = prepared.readiness.passport;
  {
    // The waits since the preparation may have changed anything. No co_await stands between these
    // checks and the setting of the record, so nothing else on the strand can slip in between.
    CoordinatorState& s = c.state();
    const KnownServer* selected = selected_server(s);
    if (!selected || s.config_generation != generation || selected->id != server_id ||
        passport_verdict_stale(s, server_id, passport))
      co_return changed();
    if (s.game_running) co_return Problem::of(ProblemCode::Running);
    if (s.launch_record) co_return Problem::of(ProblemCode::AlreadyLaunching);
    // From here on, a path that does not start the game must reset this record, or later requests
    // are answered with AlreadyLaunching.
    s.launch_record = LaunchWatch::for_launch(started_unix, c.monotonic_now());
    s.launch_problem.reset();
    if (s.readiness) {
      s.readiness->state = ReadinessState::Launching;
      s.readiness->notice = Problem::of(ProblemCode::Launching);
    }
  }
  c.publish();
  // The server id and never the arguments: they carry the server's password.
  c.log(fmt::format("play: {}", server_id));

  auto mods = refresh_mods_state(coordinator);
  co_await std::move(mods);

  auto save = run_journal_step(c, "save launch journal", step::save_launch_journal(coordinator, {server_id, started_unix}));
  co_await std::move(save);

  std::optional<Problem> answer;
  std::optional<std::string> failure;
  // The mod refresh and the journal save both suspended, so the plan may be outdated by now. The
  // request carries the same generation, server and passport along for the start step.
  bool not_started =
      c.state().config_generation != generation || passport_verdict_stale(c.state(), server_id, passport);
  if (!not_started) {
    GameStartRequest request{
        GameStart{prepared.plan->steam, prepared.plan->dayz.game_dir, prepared.plan->connect_args, prepared.plan->mods},
        generation, server_id, passport};
    auto start = launch_game(coordinator, std::move(request));
    RunOutcome<GameStartAnswer> started = co_await std::move(start);
    // Done can still mean NotStarted, which is handled like a change and not like a failure. Only
    // Failed yields a failure text, with a fallback so that the message is never empty.
    if (started.end == RunEnd::Done && started.value) {
      not_started = *started.value == GameStartAnswer::NotStarted;
    } else if (started.end == RunEnd::Failed) {
      failure = started.error.empty() ? std::string("the game start failed") : started.error;
    }
    // Timed out or stopped: the step may still be asking Steam; the launch watch decides.
  }
  if (not_started) {
    {
      CoordinatorState& s = c.state();
      s.launch_record.reset();
      // The readiness was prepared for a state that no longer holds, so it is dropped whole
      // instead of being set back to Ready.
      s.readiness.reset();
    }
    c.publish();
    // Takes the start time that was saved with the journal entry.
    auto clear = clear_launch_journal(c, started_unix);
    co_await std::move(clear);
    answer = changed();
  } else if (failure) {
    {
      CoordinatorState& s = c.state();
      s.launch_record.reset();
      // The preparation still holds after a failed start, so Ready comes back, but only over this
      // launch's own mark: a state written meanwhile by other work is kept.
      if (s.readiness && s.readiness->state == ReadinessState::Launching) {
        s.readiness->state = ReadinessState::Ready;
        s.readiness->notice = Problem::of(ProblemCode::Ready);
      }
    }
    c.publish();
    c.log(fmt::format("play failed: {}", *failure));
    auto clear = clear_launch_journal(c, started_unix);
    co_await std::move(clear);
    answer = Problem::action_failed(Action::Launch, *failure);
  }
  c.wake(LoopId::Tick);
  co_return answer;
}

}  // namespace kelo
