/*
 * Brings the runtime down in a fixed order: signal the stops, let the modules leave, wait for the
 * loops, join the workers and then the pool, with end_now as the exit for leftover threads.
 */
#include "runtime/shutdown.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/platform.hpp"
#include "runtime/coordinator.hpp"

namespace kelo {

ExitLeftovers shut_down(Coordinator& coordinator, std::future<void>& loops, boost::asio::thread_pool& workers,
                        const std::function<void()>& module_exits, std::chrono::steady_clock::time_point deadline) {
  const auto started = std::chrono::steady_clock::now();
  coordinator.stop.fire();
  coordinator.pool().request_stop();
  if (module_exits) module_exits();
  ExitLeftovers left;
  // The deadline is a point in time that this wait shares with join_until below: if the loops take
  // 3 s of a 4 s bound, the pool has 1 s left.
  if (loops.valid() && loops.wait_until(deadline) != std::future_status::ready) left.loops = coordinator.running_loops();
  // A task still running is dropped with the executor's queue; none of them blocks a thread.
  workers.stop();
  workers.join();
  if (!coordinator.pool().join_until(deadline)) left.steps = coordinator.pool().running_steps();
  if (!left.empty()) {
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    coordinator.log(fmt::format("exit: still running after {:.1f} s: loops [{}], blocking steps [{}]", waited,
                                fmt::join(left.loops, ", "), fmt::join(left.steps, ", ")));
  }
  return left;
}

void end_now(const Coordinator& coordinator, int status) {
  finish_log(coordinator.platform->log);
  // std::_Exit need not flush streams, so buffered output is written here.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace kelo
