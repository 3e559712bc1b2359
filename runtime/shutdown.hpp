// The launcher's end: stop, await the loops and jobs, join the threads, all within one bound.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

namespace kelo {

class Coordinator;

// How long the end may take from the moment it is asked for. At the stop every wait ends at
// once and every blocking step's token fires, so what takes time is what cannot be interrupted:
// leaving the voice room (bounded at 0.8 s), a blocking step that does not look at its token
// and ends at its own deadline (the longest of these, an A2S query with its name lookup, 3 s),
// and the log's last lines. A session's logout waits only a few seconds for a program before it
// kills it, so the bound stays under that.
inline constexpr std::chrono::milliseconds kExitBound{4000};

// What was still running when the bound ran out; empty after an orderly end.
struct ExitLeftovers {
  std::vector<std::string> loops;  // loops by name, and "jobs"
  std::vector<std::string> steps;  // blocking steps by name
  bool empty() const { return loops.empty() && steps.empty(); }
};

// Ends the coordinator by `deadline`: fires its stop signal and the stop of every blocking step,
// runs `module_exits` (each module's own end, such as leaving the voice room) while the runtime
// still runs, waits for `loops` (the loops, then the jobs), stops and joins `workers`, and joins
// the blocking pool. What still runs at the deadline is logged by name and returned; then the
// blocking pool's threads are not joined and the caller must end the process without its
// orderly exit (`end_now`).
ExitLeftovers shut_down(Coordinator& coordinator, std::future<void>& loops, boost::asio::thread_pool& workers,
                        const std::function<void()>& module_exits, std::chrono::steady_clock::time_point deadline);

// Writes the log's queued lines out (bounded) and ends the process at once with `status`, running
// no destructor: for an end whose leftovers still hold threads.
[[noreturn]] void end_now(const Coordinator& coordinator, int status);

}  // namespace kelo
