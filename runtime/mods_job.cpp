/*
 * Gets missing mods fetched by a Workshop helper process, with one job at a time in the shared
 * state. A readiness verdict enters through request_mods_step, which spawns a request; the request
 * starts the helper, stores the job and spawns a watcher that polls its output. Whether the
 * watcher ends the job or a refresh or newer request cuts it short, mods_arrived_step stops the
 * helper and records the result. State is touched on the strand, but other work can run at every
 * co_await, so starting and ending a job hold the mods lock and facts are checked again after
 * waits.
 */
#include "runtime/mods_job.hpp"

#include <algorithm>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/mods_wanted.hpp"
#include "platform/workshop_helper.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

ModRequestGuard::ModRequestGuard(std::shared_ptr<Coordinator> coordinator) : coordinator_(std::move(coordinator)) {}

// The count already held is given back before the other's is taken over. Without the self check, a
// guard assigned to itself would give up its own count.
ModRequestGuard& ModRequestGuard::operator=(ModRequestGuard&& other) noexcept {
  if (this != &other) {
    release();
    coordinator_ = std::move(other.coordinator_);
  }
  return *this;
}

void ModRequestGuard::release() {
  // Moving the pointer out first makes a second release do nothing, so one guard lowers the count
  // at most once.
  auto coordinator = std::move(coordinator_);
  if (!coordinator) return;
  // On the strand, at once. Off it (a frame destroyed with its executor's context at the end of
  // an exit that ran out of time) it is handed to the strand, which then no longer runs it:
  // nobody is left to read the count.
  asio::dispatch(coordinator->strand(), [coordinator] {
    CoordinatorState& s = coordinator->state();
    if (s.mods.requests > 0) --s.mods.requests;
  });
}

// Gives a problem as log text, such as ItemFailed { id: "42", result: 9 } for item 42 refused with
// result 9.
std::string workshop_debug_text(const WorkshopProblem& problem) {
  struct Visitor {
    std::string operator()(const workshop::Unsupported&) const { return "Unsupported"; }
    std::string operator()(const workshop::SteamUnavailable&) const { return "SteamUnavailable"; }
    std::string operator()(const workshop::SignedOut&) const { return "SignedOut"; }
    std::string operator()(const workshop::ItemFailed& f) const {
      return fmt::format("ItemFailed {{ id: \"{}\", result: {} }}", f.id, f.result);
    }
    std::string operator()(const workshop::Stalled&) const { return "Stalled"; }
    std::string operator()(const workshop::HelperFailed&) const { return "HelperFailed"; }
  };
  return std::visit(Visitor{}, problem);
}

namespace {

// The clock for request times: both the check whether a request is due and the recorded results
// use it, so the two can be compared.
Elapsed since_start(const Coordinator& coordinator) { return coordinator.monotonic_now() - coordinator.started_at(); }

bool has_mod_id(const ModSet& mods, const std::string& id) {
  return std::any_of(mods.begin(), mods.end(), [&](const ModRef& m) { return m.id == id; });
}

// Starts the helper unless its run has already given up on it; a helper started and then
// dropped is stopped by its handle.
BlockingStep<std::shared_ptr<WorkshopHelper>> start_workshop_helper(DayzInstall dayz, std::vector<std::string> ids,
                                                                    std::string program) {
  return [dayz = std::move(dayz), ids = std::move(ids), program = std::move(program)](
             const Platform&, std::stop_token abandoned) -> tl::expected<std::shared_ptr<WorkshopHelper>, std::string> {
    // The step may get its turn on the pool only after the waiting side gave up; starting a helper
    // then would serve nobody.
    if (abandoned.stop_requested()) return tl::unexpected(std::string("timed out"));
    // An empty program name picks the default way to start the helper; otherwise the named program
    // is run with the same folder and ids.
    auto started = program.empty()
                       ? run_workshop_helper(dayz.game_dir, ids)
                       : detail::start_workshop_helper(program, dayz.game_dir, ids, detail::start_reader_thread);
    if (!started) return tl::unexpected(started.error().text);
    return std::shared_ptr<WorkshopHelper>(std::move(*started));
  };
}

// In the coordinator's jobs, which the exit ends; a task offered after that is dropped.
void spawn(const std::shared_ptr<Coordinator>& coordinator, asio::awaitable<void> task) {
  coordinator->jobs.spawn(coordinator->executor(), std::move(task));
}

// The mods to ask Steam for now for the verdict's server, their request then counted as started;
// none while Steam is taken (a launch, the game, a Steam restart, an update) or no request is due.
std::optional<ModSet> start_mods_request_if_due(Coordinator& coordinator, const Readiness& verdict) {
  CoordinatorState& s = coordinator.state();
  if (!s.mods.available || s.launch_record || s.steam_restarting || installing_update(s) || s.game_running)
    return std::nullopt;
  const std::optional<ModSet> auto_set = auto_download_set(verdict, s.settings);
  const auto& job = s.mods.job.running;
  std::optional<ModSet> job_set;
  // A job for another server is left out, so the request is judged as if nothing were running for
  // this one.
  if (job && job->server_id == verdict.server_id) job_set = job->mods;
  const RequestDue due = s.mods.request.due(verdict.server_id, auto_set, job_set, since_start(coordinator),
                                            coordinator.config.timing.mods_ask_backoff);
  std::optional<ModSet> ask;
  if (const auto* a = std::get_if<request_due::Ask>(&due)) ask = a->mods;
  if (const auto* a = std::get_if<request_due::AskBeyondJob>(&due)) ask = a->mods;
  if (!ask) return std::nullopt;
  // Both marks are set before the request's task exists, so the next verdict already sees it as
  // started. Whoever receives a set must see to it that the count goes down again, which
  // request_mods_step does with a ModRequestGuard.
  s.mods.request.start(verdict.server_id, *ask);
  ++s.mods.requests;
  return ask;
}

}  // namespace

// Decides whether a request for the asked mods still makes sense, and gives the game install to
// use if so. An empty answer has already updated the request record: it follows the running job
// when that one suffices, and is settled otherwise.
std::optional<DayzInstall> mods_to_request(Coordinator& coordinator, const std::string& server_id, const ModSet& asked,
                                           bool automatic, bool consider_job) {
  CoordinatorState& s = coordinator.state();
  const KnownServer* selected = selected_server(s);
  const bool current = selected && selected->id == server_id;
  const bool allowed = s.mods.available && !s.mods.request.blocked && !s.launch_record && !s.game_running &&
                       !s.steam_restarting && !installing_update(s);
  std::optional<ModSet> wanted;
  if (s.readiness && s.readiness->server_id == server_id)
    wanted = automatic ? auto_download_set(*s.readiness, s.settings) : mods_to_download(*s.readiness);
  // Fewer mods wanted than asked is fine, more is not: with A and B asked, wanting A now still
  // passes, while wanting A and C calls the request off. No verdict for this server also counts as
  // not covered.
  const bool covered = wanted && mod_set_within(*wanted, asked);
  const auto& job = s.mods.job.running;
  if (consider_job && job && job->server_id == server_id && wanted && mod_set_within(*wanted, job->mods)) {
    // A running job already fetches everything wanted.
    s.mods.request.start(server_id, job->mods);
    return std::nullopt;
  }
  if (s.dayz_install && current && allowed && covered) return s.dayz_install;
  s.mods.request.settle(server_id, asked);
  return std::nullopt;
}

// Holds the mods lock from the first check until the new job is stored, so no other request or
// refresh comes between. Success means that the helper started, not that the mods have arrived;
// the watcher follows the rest.
asio::awaitable<tl::expected<void, Problem>> ask_steam_for_mods(std::shared_ptr<Coordinator> coordinator,
                                                                std::string server_id, ModSet asked, bool automatic) {
  auto lock = coordinator->locks.mods.lock();
  async::AsyncLock::Guard guard = co_await std::move(lock);

  std::optional<DayzInstall> dayz = mods_to_request(*coordinator, server_id, asked, automatic, true);
  if (dayz) {
    auto previous = check_mods_arrived(coordinator);
    co_await std::move(previous);
    // Stopping the previous helper took time in which the server, the settings or the game may
    // have changed, so everything is checked again. The old job is out of the state by now and is
    // not considered.
    dayz = mods_to_request(*coordinator, server_id, asked, automatic, false);
  }
  if (!dayz) {
    coordinator->log("asking Steam for mods: called off, things changed meanwhile");
    co_return tl::unexpected(Problem::of(ProblemCode::Changed));
  }

  std::vector<std::string> ids;
  for (const auto& mod : asked) ids.push_back(mod.id);
  auto run = run_user_action_step(coordinator->step_runner(), policy::STEP, "start the Workshop helper",
                                  start_workshop_helper(std::move(*dayz), std::move(ids),
                                                        coordinator->workshop_helper_program()));
  auto started = co_await std::move(run);
  const bool ok = started.end == RunEnd::Done;
  // Only a failed run carries its own text; any other unfinished end is reported as a timeout.
  const std::string failure = started.end == RunEnd::Failed ? started.error : std::string("timed out");
  std::uint64_t generation = 0;
  {
    CoordinatorState& s = coordinator->state();
    if (ok) {
      // A new number per job lets an older watcher notice that it lost its job: one holding 4
      // finds 5 in the state and ends without touching it.
      generation = ++s.mods.job_generation;
      s.mods.job.items.clear();
      s.mods.job.problem.reset();
      s.mods.job_server = server_id;
      // Last activity starts at now, so a helper that never writes a line is measured against the
      // stall limit from its start.
      s.mods.job.running = RunningModsJob{server_id, asked,   std::nullopt, coordinator->monotonic_now(),
                                          std::move(*started.value), generation, false};
    } else {
      // A helper that did not start is recorded as a result of the request too, with its time, as
      // a job that ran and failed would be.
      s.mods.request.record_result(server_id, asked, since_start(*coordinator), workshop::HelperFailed{});
      s.mods.job.problem = workshop::HelperFailed{};
      s.mods.job_server = server_id;
    }
  }
  coordinator->publish();
  if (!ok) {
    coordinator->log(fmt::format("Workshop helper did not start: {}", failure));
    co_return tl::unexpected(Problem::action_failed(Action::DownloadMods, failure));
  }
  coordinator->log(fmt::format("asking Steam for {} mod(s)", asked.size()));
  // The watcher takes the mods lock itself when it ends the job. It sleeps first, and this task
  // never waits for it, so the two cannot block each other.
  spawn(coordinator, mods_watch_job(coordinator, generation));
  co_return tl::expected<void, Problem>{};
}

// The answer is dropped because ask_steam_for_mods has already logged it. The guard lives as long
// as the request, so the count covers the wait for the lock and the start of the helper.
asio::awaitable<void> ask_steam_for_mods_job(std::shared_ptr<Coordinator> coordinator, std::string server_id,
                                             ModSet asked, ModRequestGuard guard) {
  auto ask = ask_steam_for_mods(coordinator, std::move(server_id), std::move(asked), true);
  co_await std::move(ask);
  guard.release();
}

// Polls the helper of one job, known by its generation, until the job ends, is replaced or the
// stop signal comes.
asio::awaitable<void> mods_watch_job(std::shared_ptr<Coordinator> coordinator, std::uint64_t generation) {
  const TimingConfig& timing = coordinator->config.timing;
  for (;;) {
    auto wait = wait_sleep_or_stop(coordinator->stop, timing.mods_watch_every);
    if (co_await std::move(wait) == WaitOutcome::Stopped) {
      // On exit the job ends the same way as any other, so the helper is stopped rather than left
      // running.
      auto refresh = refresh_mods_state(coordinator);
      co_await std::move(refresh);
      co_return;
    }
    std::shared_ptr<WorkshopHelper> helper;
    if (const auto& job = coordinator->state().mods.job.running; job && job->generation == generation)
      helper = job->helper;
    if (!helper) co_return;
    HelperProgress progress = read_workshop_helper_progress(*helper);
    // This share is dropped before the next wait, so that the watcher does not keep the helper's
    // handle alive while someone else ends the job.
    helper.reset();

    bool activity = false;
    std::optional<ModsJobOutcome> end;
    std::vector<std::string> refused;
    {
      CoordinatorState& s = coordinator->state();
      auto& running = s.mods.job.running;
      if (!running || running->generation != generation) co_return;
      RunningModsJob& job = *running;
      for (const HelperLine& line : progress.lines) {
        if (std::holds_alternative<helper::Ready>(line)) {
          s.mods.request.reset_count(job.server_id);
          activity = true;
        } else if (const auto* item = std::get_if<helper::Item>(&line)) {
          // Lines about mods that were not asked for are skipped before they count as activity, so
          // they cannot put off a stall.
          if (!has_mod_id(job.mods, item->id)) continue;
          ItemProgress& entry = s.mods.job.items[item->id];
          entry.bits = item->phase;
          entry.downloaded = item->downloaded;
          entry.total = item->total;
          activity = true;
        } else if (const auto* error = std::get_if<helper::Error>(&line)) {
          if (!has_mod_id(job.mods, error->id)) continue;
          s.mods.job.items[error->id].failed = true;
          refused.push_back(fmt::format("{}: Steam result {}", error->id, error->result));
          // A refused mod does not end the job, as the others may still arrive; the problem is
          // kept in the job until its end.
          job.problem = prefer_result(job.problem, workshop::ItemFailed{error->id, error->result});
          activity = true;
        } else if (const auto* fail = std::get_if<helper::Fail>(&line)) {
          job.problem = prefer_result(job.problem, fail->problem);
          activity = true;
        } else if (std::holds_alternative<helper::Done>(line)) {
          job.done = true;
        }
      }
      const MonotonicTime now = coordinator->monotonic_now();
      if (activity) job.last_activity = now;
      // Tested before the stall, so a helper that has exited is not mistaken for a silent one.
      // Whether it exited well is left to mods_arrived_step, which looks at done and at the
      // problem.
      if (progress.exited || job.done) {
        end = mods_outcome::Finished{};
      } else if (now - job.last_activity >= timing.mods_watch_limit) {
        end = WorkshopProblem(workshop::Stalled{});
      }
    }
    for (const auto& text : refused) coordinator->log(fmt::format("Steam refused a mod: {}", text));
    if (!end) {
      if (activity) coordinator->publish();
      continue;
    }
    auto lock = coordinator->locks.mods.lock();
    async::AsyncLock::Guard guard = co_await std::move(lock);
    std::optional<RunningModsJob> job;
    // While the lock was awaited, a refresh or a new request may have ended this job. Taking it
    // out of the state means that it is ended once, by whoever gets it first.
    if (auto& running = coordinator->state().mods.job.running; running && running->generation == generation)
      job = std::exchange(running, std::nullopt);
    if (job) {
      auto arrived = mods_arrived_step(coordinator, std::move(*job), std::move(*end));
      co_await std::move(arrived);
    }
    co_return;
  }
}

// Ends the running job early, if there is one. The job leaves the state before the first wait, so
// a second call finds nothing. Callers here hold the mods lock.
asio::awaitable<void> check_mods_arrived(std::shared_ptr<Coordinator> coordinator) {
  auto job = (std::exchange(coordinator->state().mods.job.running, std::nullopt));
  if (!job) co_return;
  auto arrived = mods_arrived_step(coordinator, std::move(*job), mods_outcome::NotGiven{});
  co_await std::move(arrived);
}

// The common end of a job already taken out of the state: stops the helper, settles on one result,
// stores and logs it, then wakes the tick loop to judge the mods anew.
asio::awaitable<void> mods_arrived_step(std::shared_ptr<Coordinator> coordinator, RunningModsJob job,
                                        ModsJobOutcome outcome) {
  auto stop = plain::stop_workshop_helper(*coordinator, std::move(job.helper));
  co_await std::move(stop);
  job.helper.reset();

  std::optional<WorkshopProblem> result;
  // A job cut short keeps just the problem it had met. A finished one without a problem is good if
  // the helper said done, and HelperFailed if it exited without saying so. A stall is weighed
  // against an earlier problem, such as a refused mod.
  const bool given = !std::holds_alternative<mods_outcome::NotGiven>(outcome);
  if (!given) {
    result = job.problem;
  } else if (std::holds_alternative<mods_outcome::Finished>(outcome)) {
    if (job.problem) result = job.problem;
    else if (!job.done) result = workshop::HelperFailed{};
  } else {
    result = prefer_result(job.problem, std::get<WorkshopProblem>(outcome));
  }
  {
    CoordinatorState& s = coordinator->state();
    if (!given && !result) {
      // Cut short without a problem is neither success nor failure, so the request is closed
      // without a result.
      s.mods.request.settle(job.server_id, job.mods);
    } else {
      s.mods.request.record_result(job.server_id, job.mods, since_start(*coordinator), result);
    }
    s.mods.job.problem = result;
  }
  if (result) {
    coordinator->log(fmt::format("asking Steam for mods ended: {}", workshop_debug_text(*result)));
  } else if (job.done) {
    // A job cut short can get here too: its watcher may have read done and still been waiting for
    // the lock.
    coordinator->log("Steam has the mods asked for");
  } else {
    // Ended by someone else before the helper said done: Steam has not said it has them.
    coordinator->log("asking Steam for mods ended before Steam answered");
  }
  coordinator->publish();
  coordinator->wake(LoopId::Tick);
}

// Waits for the lock first, so a request that is just starting its helper gets to store the job,
// which is then ended here.
asio::awaitable<void> refresh_mods_state(std::shared_ptr<Coordinator> coordinator) {
  auto lock = coordinator->locks.mods.lock();
  async::AsyncLock::Guard guard = co_await std::move(lock);
  auto check = check_mods_arrived(std::move(coordinator));
  co_await std::move(check);
}

asio::awaitable<void> refresh_mods_state_job(std::shared_ptr<Coordinator> coordinator) {
  auto refresh = refresh_mods_state(std::move(coordinator));
  co_await std::move(refresh);
}

void request_mods_step(const std::shared_ptr<Coordinator>& coordinator, const Readiness& verdict) {
  const std::optional<ModSet> to_download = mods_to_download(verdict);
  const auto& job = coordinator->state().mods.job.running;
  // A running job is stale when it serves another server or when the verdict has nothing left to
  // download.
  const bool stale = job && (job->server_id != verdict.server_id || !to_download);
  std::optional<ModSet> ask = start_mods_request_if_due(*coordinator, verdict);
  if (ask) {
    // Takes over the count raised a moment ago and carries it into the task. A stale job needs no
    // refresh of its own in this branch, because the request ends the previous job before starting
    // its helper.
    ModRequestGuard guard(coordinator);
    spawn(coordinator, ask_steam_for_mods_job(coordinator, verdict.server_id, std::move(*ask), std::move(guard)));
  } else if (stale) {
    spawn(coordinator, refresh_mods_state_job(coordinator));
  }
}

}  // namespace kelo
