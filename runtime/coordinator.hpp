// The one shared object of the launcher core: its configuration, its state, the published
// snapshot, the stop signal, the loops' wake-ups, the action locks and the file mutexes. Built
// once at start-up, always held in a shared_ptr: tasks that outlive a call hold a share, so
// nothing ever touches a freed coordinator.
//
// The state has one owner, the coordinator's strand: every loop, command and job runs on it, and
// only code running there reads or changes the state, so no lock guards it. Blocking work leaves
// the strand for the pool and hands its result back; the snapshot cell is the one part any thread
// may read. A task that awaits between reading the state and acting on it re-checks what another
// task may have changed meanwhile (the generations).
//
// Lock order: action lock, then file mutex (documents before revisions), then the snapshot cell.
// A file mutex guards files written from pool threads, never the state.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
#include "platform/updater.hpp"
#include "runtime/async.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/coordinator_config.hpp"
#include "runtime/coordinator_state.hpp"
#include "runtime/fetch.hpp"
#include "runtime/retry.hpp"
#include "runtime/stop_signal.hpp"

namespace kelo {

struct Platform;

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// The loops that can be woken before their interval has passed.
enum class LoopId { Tick, Servers, Steam, News, Weather, Admission, Played };
inline constexpr std::size_t loop_id_count = 7;

// What the coordinator works with, handed in whole so that several coordinators can run side by
// side with their own files, pool and clocks.
struct CoordinatorServices {
  std::shared_ptr<const Platform> platform;
  std::shared_ptr<async::BlockingPool> pool;
  // Where the coordinator's tasks run. A strand of it owns the state: this executor itself when
  // it is a `Strand`, so that a caller can start tasks beside the coordinator's own.
  boost::asio::any_io_executor executor;
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };
  std::function<MonotonicTime()> monotonic_clock = [] { return std::chrono::steady_clock::now(); };
  // Sees every snapshot placed in the channel, the unsent first one included, in order, on the
  // strand: for tools and tests that record them. It only takes a copy; writing or
  // serialising here would hold up every publication (the page's snapshots go through the
  // forwarding task), and it must not call back into the coordinator.
  std::function<void(const Snapshot&)> on_snapshot;
  // The program started as the Workshop helper; empty: this program itself.
  std::string workshop_helper_program;
  // How this installation replaces itself with a new release.
  UpdaterMachine updater_machine = updater_machine_from_process();
  // Where the kernel's limit on memory mappings is read; tests point it at a file of their own.
  std::filesystem::path max_map_count_file = "/proc/sys/vm/max_map_count";
};

class Coordinator : public std::enable_shared_from_this<Coordinator> {
  struct Token {};

 public:
  // Restores the remembered state, applies the server list and publishes the first snapshot
  // (seq 1). Never fails: every unreadable file has a fallback.
  static std::shared_ptr<Coordinator> create(CoordinatorServices services, RuntimeConfig config);
  Coordinator(Token, CoordinatorServices services, RuntimeConfig config);
  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;

  const RuntimeConfig config;
  const std::shared_ptr<const Platform> platform;
  const StopSignal stop;

  async::AsyncLock news_lock, game_lock, route_lock, steam_start_lock, settings_lock, update_lock, signin_lock,
      steam_lock, mods_lock;
  std::mutex revisions_lock, documents_lock, journal_lock, read_marks_lock;
  // Copies of the read marks are numbered on the strand as they are taken; a copy that reaches
  // the file after a newer one was written is dropped (`read_marks_written`: under its lock).
  std::uint64_t read_marks_taken = 0;
  std::uint64_t read_marks_written = 0;
  // Held from reading the accepted revisions to storing the changed ones, by the tasks that
  // write them between awaits.
  async::AsyncLock revisions_turn;
  // Work that a task starts and does not wait for: the sign-in's waiting task and the jobs that
  // follow a sign-in, a logout nobody waits for. Each ends on the stop signal; `run` joins them
  // after the loops, so none outlives the stop.
  async::TaskGroup jobs;

  MonotonicTime started_at() const { return started_at_; }
  MonotonicTime monotonic_now() const { return services_.monotonic_clock(); }
  // Whole seconds since 1970; fails when the clock stands before it.
  tl::expected<std::uint64_t, std::string> unix_now() const;
  // As `unix_now`, 0 before 1970.
  std::uint64_t now_unix_seconds() const;

  // Appends one line to the log; takes no lock of the coordinator.
  void log(std::string_view line) const;
  // Logs "{action} failed: {detail}" and gives the ACTION_FAILED problem.
  Problem action_failed(Action action, std::string detail) const;
  Problem action_failed_str(Action action, std::string_view detail) const;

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
  // The loops of `run` that have not returned yet, by name in the order they start, and "jobs"
  // while the jobs it joins after them still run.
  std::vector<std::string> running_loops() const;


  StepRunner step_runner() const { return StepRunner{services_.pool.get(), platform}; }
  FetchContext fetch_context() const { return FetchContext{step_runner(), stop}; }
  async::BlockingPool& pool() const { return *services_.pool; }
  // The strand that owns the state.
  boost::asio::any_io_executor executor() const { return strand_; }
  const Strand& strand() const { return strand_; }
  const std::string& workshop_helper_program() const { return services_.workshop_helper_program; }
  const UpdaterMachine& updater_machine() const { return services_.updater_machine; }
  const std::filesystem::path& max_map_count_file() const { return services_.max_map_count_file; }

 private:
  static boost::asio::awaitable<void> run_named(std::shared_ptr<Coordinator> self, std::string name,
                                                boost::asio::awaitable<void> loop);
  void restore();
  void apply_window_focus(bool focused);

  CoordinatorServices services_;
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
