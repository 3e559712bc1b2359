// The pool of threads on which blocking work runs, so that it never holds an asynchronous
// thread. It has a fixed number of threads for work that someone waits for, started as work comes
// and kept until the pool is closed, which joins every one of them.
//
// A step awaited through `run` that its awaiter abandons (the awaiting operation is cancelled,
// for example by a time limit in `a || b`) keeps running on its thread to its end; its result is
// dropped, and its std::stop_token reports the stop at once, so cooperative work (an HTTP
// request) can give up early and other work can refuse to start something nobody watches.
// `request_stop` does the same for every step at once, running or still queued.
//
// A step can hang where no token reaches it (a file on a share that stopped answering). An
// abandoned step still running no longer counts against the size, so the work someone waits for
// keeps its threads; and while it runs, a step of the same name is turned away at once instead of
// taking another thread to hang on the same thing. So one stuck kind of work holds one thread,
// whatever the loops retry, and the threads stay bounded by `most_threads`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include "runtime/async.hpp"

namespace kelo::async {

class BlockingPool {
 public:
  // No step ever waits for another step, so a fixed pool can only delay work, never deadlock it.
  // The size covers what can be under way at once in the launcher: one step of each of the nine
  // loops, the server loop's four queries, the sign-in's callback wait (minutes), the voice
  // session's two device opens (up to 3 s each), the jobs and a burst of page commands and cover
  // reads (about two dozen together), with room left for abandoned steps that end only at their
  // own deadline (an A2S query with its name lookup, 3 s).
  static constexpr std::size_t default_threads = 32;
  // Threads at most, the hanging ones included.
  static constexpr std::size_t most_threads = 512;
  // The name each pool thread carries.
  static constexpr const char* thread_name = "blocking-pool";

  explicit BlockingPool(std::size_t threads = default_threads);
  // `join`: however long the steps take; an owner that needs a bound calls `join_until` first.
  // A step must not hold the last share of its own pool (a thread cannot join itself).
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  using StepId = std::uint64_t;
  // Queues `work` for a pool thread under `name`; starts a thread when none is idle and the size
  // allows. Turned away (with the reason, and dropped unrun) after the pool was closed, and while
  // an abandoned step of the same name still runs.
  tl::expected<StepId, std::string> submit(std::string name, std::function<void(std::stop_token)> work);
  // Notes that nobody waits for step `id` any more. Running, it stops counting against the size
  // (a thread is started for queued work when none is left) and its name is turned away until it
  // ends; still queued, the same holds once it starts. An ended step is left alone.
  void abandon(StepId id);

  // Runs `step(stop)` on a pool thread and waits for it. The value, or the pool's description of
  // a step that failed on the pool: "{name} ended abnormally: {message}". Cancelling the wait
  // abandons the step (see above) and ends the wait with operation_aborted.
  template <class R>
  asio::awaitable<tl::expected<R, std::string>> run(std::string name,
                                                    std::function<R(std::stop_token)> step);

  // Fires the stop token of every step, those running and those queued. Work submitted later
  // still runs, with its token stopped from the start.
  void request_stop();
  // Requests the stop, lets the threads finish what is queued and end, and joins them, waiting
  // at most until `deadline`; true when every thread was joined. Afterwards the pool takes no
  // more work.
  bool join_until(std::chrono::steady_clock::time_point deadline);
  // As `join_until` without a deadline.
  void join() { join_until(std::chrono::steady_clock::time_point::max()); }

  // Threads started so far (never more than the size plus the abandoned steps still running).
  std::size_t threads() const;
  // The names of the steps running now, in the order they started.
  std::vector<std::string> running_steps() const;

 private:
  struct Impl;
  static void abandon_step(Impl& impl, StepId id);
  std::shared_ptr<Impl> impl_;
};

namespace detail {

template <class R>
struct StepRun : WaitState {
  std::optional<tl::expected<R, std::string>> result;
  std::stop_source stop;
};

std::string abnormal_end_text(const std::string& name, std::exception_ptr error);

}  // namespace detail

template <class R>
asio::awaitable<tl::expected<R, std::string>> BlockingPool::run(
    std::string name, std::function<R(std::stop_token)> step) {
  auto run = std::make_shared<detail::StepRun<R>>();
  // The stop source lives in the shared run, so the token stays valid after the awaiter left.
  auto submitted = submit(name, [run, name, step = std::move(step)](std::stop_token pool_stop) mutable {
    std::stop_callback on_pool_stop(pool_stop, [&run] { run->stop.request_stop(); });
    tl::expected<R, std::string> result = tl::unexpected(std::string());
    try {
      result = step(run->stop.get_token());
    } catch (...) {
      result = tl::unexpected(detail::abnormal_end_text(name, std::current_exception()));
    }
    // The pool thread holds copies of the waiter's executor until the handover is done; the pool
    // is joined before that executor's context goes away.
    std::deque<detail::WaiterPtr> woken;
    {
      std::lock_guard lock(run->mutex);
      run->result = std::move(result);
      woken = run->take_all();
    }
    for (auto& waiter : woken) detail::resume(std::move(waiter), {});
  });
  if (!submitted) co_return tl::unexpected(std::move(submitted.error()));
  // An awaiter that goes away in any way (cancelled, or its task torn down) abandons the step.
  // The pool may be gone by then (a frame destroyed with its executor's context at the very end).
  struct Abandon {
    std::shared_ptr<detail::StepRun<R>> run;
    std::weak_ptr<Impl> pool;
    StepId id;
    ~Abandon() {
      if (!run) return;
      {
        std::lock_guard lock(run->mutex);
        if (run->result) return;
        run->stop.request_stop();
      }
      if (auto impl = pool.lock()) abandon_step(*impl, id);
    }
  } abandon{run, impl_, *submitted};
  auto wait = detail::async_wait(
      run, [](detail::StepRun<R>& r) { return r.result.has_value(); },
      [](detail::StepRun<R>& r) { r.stop.request_stop(); }, asio::use_awaitable);
  co_await std::move(wait);
  abandon.run = nullptr;
  std::lock_guard lock(run->mutex);
  co_return std::move(*run->result);
}

}  // namespace kelo::async
