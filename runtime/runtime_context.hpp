// What the runtime's parts work with besides the launcher state: the configuration, the machine,
// the stop signal, the clocks, the log, the blocking pool and the file mutexes. The coordinator
// is one; code that needs no more than this takes a RuntimeContext and leaves the state alone, so
// it may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include "core/launch_watch.hpp"
#include "core/problem.hpp"
#include "core/snapshot.hpp"
#include "platform/updater.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/coordinator_config.hpp"
#include "runtime/fetch.hpp"
#include "runtime/file_locks.hpp"
#include "runtime/retry.hpp"
#include "runtime/stop_signal.hpp"

namespace kelo {

struct Platform;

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

class RuntimeContext : public std::enable_shared_from_this<RuntimeContext> {
 public:
  RuntimeContext(CoordinatorServices services, RuntimeConfig config);
  RuntimeContext(const RuntimeContext&) = delete;
  RuntimeContext& operator=(const RuntimeContext&) = delete;
  virtual ~RuntimeContext() = default;

  const RuntimeConfig config;
  const std::shared_ptr<const Platform> platform;
  const StopSignal stop;
  FileLocks files;

  MonotonicTime monotonic_now() const { return services_.monotonic_clock(); }
  // Whole seconds since 1970; fails when the clock stands before it.
  tl::expected<std::uint64_t, std::string> unix_now() const;
  // As `unix_now`, 0 before 1970.
  std::uint64_t now_unix_seconds() const;

  // Appends one line to the log; takes no lock.
  void log(std::string_view line) const;
  // Logs "{action} failed: {detail}" and gives the ACTION_FAILED problem.
  Problem action_failed(Action action, std::string detail) const;
  Problem action_failed_str(Action action, std::string_view detail) const;

  StepRunner step_runner() const { return StepRunner{services_.pool.get(), platform}; }
  FetchContext fetch_context() const { return FetchContext{step_runner(), stop}; }
  async::BlockingPool& pool() const { return *services_.pool; }
  const std::string& workshop_helper_program() const { return services_.workshop_helper_program; }
  const UpdaterMachine& updater_machine() const { return services_.updater_machine; }
  const std::filesystem::path& max_map_count_file() const { return services_.max_map_count_file; }

 protected:
  CoordinatorServices services_;
};

}  // namespace kelo
