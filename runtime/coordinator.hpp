// The one shared object of the launcher core: its state, the published snapshot, the loops'
// wake-ups and the action locks, over the context every part works with (configuration, machine,
// stop signal, clocks, log, pool, file mutexes). Built
// once at start-up, always held in a shared_ptr: tasks that outlive a call hold a share, so
// nothing ever touches a freed coordinator.
//
// The state has one owner, the coordinator's strand: every loop, command and job runs on it, and
// only code running there reads or changes the state, so no lock guards it. Blocking work leaves
// the strand for the pool and hands its result back; the snapshot cell is the one part any thread
// may read. A task that awaits between reading the state and acting on it re-checks what another
// task may have changed meanwhile (the generations).
//
// Lock order: action lock (see ActionLocks), then file mutex (see FileLocks), then the snapshot
// cell. A file mutex guards files written from pool threads, never the state.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "core/problem.hpp"
#include "core/snapshot.hpp"
#include "runtime/action_locks.hpp"
#include "runtime/async.hpp"
#include "runtime/coordinator_state.hpp"
#include "runtime/runtime_context.hpp"

namespace kelo {

struct Platform;

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// The loops that can be woken before their interval has passed.
enum class LoopId { Tick, Servers, Steam, News, Weather, Admission, Played };
inline constexpr std::size_t loop_id_count = 7;

class Coordinator : public RuntimeContext {
  struct Token {};

 public:
  // Restores the remembered state, applies the server list and publishes the first snapshot
  // (seq 1). Never fails: every unreadable file has a fallback.
  static std::shared_ptr<Coordinator> create(CoordinatorServices services, RuntimeConfig config);
  Coordinator(Token, CoordinatorServices services, RuntimeConfig config);
  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;

  ActionLocks locks;
  // Work that a task starts and does not wait for: the sign-in's waiting task and the jobs that
  // follow a sign-in, a logout nobody waits for, the launch follow-up, link watch and in-game
  // monitor, the mods job and its watch, the passport refresh, the Steam restart for mods. Each
  // ends on the stop signal; `run` joins them after the loops, and ends those still running
  // `kJobsGrace` later, so none outlives the stop.
  async::TaskGroup jobs;
  // The page's commands under way. `run` ends them once the loops have ended; a command that
  // comes after that is turned away.
  async::TaskGroup commands;
  static constexpr std::chrono::milliseconds kJobsGrace{1000};

  std::shared_ptr<Coordinator> shared_from_this() {
    return std::static_pointer_cast<Coordinator>(RuntimeContext::shared_from_this());
  }
  std::shared_ptr<const Coordinator> shared_from_this() const {
    return std::static_pointer_cast<const Coordinator>(RuntimeContext::shared_from_this());
  }

  MonotonicTime started_at() const { return started_at_; }

  // The state; only for code running on the strand (checked: anything else is a fault of this
  // program and ends it, as it would be a data race).
  CoordinatorState& state();
  const CoordinatorState& state() const;
  // True on the strand.
  bool on_strand() const { return strand_.running_in_this_thread(); }

  // Rebuilds the snapshot and sends it with the next seq when it differs from the last one sent.
  // Changes nothing in the state but the seq. On the strand.
  void publish();
  // Brings the state in line after the chosen server, the server list, the showcase key, the
  // sign-in key, the game or the window focus changed (see `reconcile_targets`) and wakes the loops
  // whose target moved. Called where those change, before their publish. On the strand.
  void reconcile();
  // Makes loop `id` start its next pass without waiting out its interval; a wake-up given while
  // the loop is busy is kept for its next wait. From any thread.
  void wake(LoopId id);
  // True when a wake-up of loop `id` is kept (for tests and diagnostics).
  bool wake_pending(LoopId id) const;
  // What loop `id` waits on between passes: only for the loop itself.
  async::Notifier& wakes(LoopId id);
  // The last value in the channel.
  Snapshot snapshot() const;
  async::LatestValue<Snapshot>::Receiver subscribe() const;
  // The main window became active (true) or not; from any thread, applied on the strand.
  void set_window_focused(bool focused);

  // Runs the nine long-running loops together until the stop signal has ended every one.
  boost::asio::awaitable<void> run();
  // The loops of `run` that have not returned yet, by name in the order they start, then
  // "commands" and "jobs" while the commands and jobs it ends after them still run.
  std::vector<std::string> running_loops() const;

  // The strand that owns the state.
  boost::asio::any_io_executor executor() const { return strand_; }
  const Strand& strand() const { return strand_; }

 private:
  static boost::asio::awaitable<void> end_jobs(std::shared_ptr<Coordinator> self);
  static boost::asio::awaitable<void> run_named(std::shared_ptr<Coordinator> self, std::string name,
                                                boost::asio::awaitable<void> loop);
  void restore();
  void apply_window_focus(bool focused);

  Strand strand_;
  MonotonicTime started_at_;
  // True until `create` returns: the state is built before any task can run.
  bool constructing_ = true;
  CoordinatorState state_;
  std::array<async::Notifier, loop_id_count> wakes_;
  std::optional<async::LatestValue<Snapshot>> snapshots_;
  mutable std::mutex running_mutex_;
  std::vector<std::string> running_;
};

// Writes `reason` to the log and removes the launch journal; logs "launch journal not written: {}"
// when the removal fails.
void discard_launch_journal(const Platform& platform, std::string reason);


}  // namespace kelo
