// The pool of threads on which blocking work runs, so that it never holds an asynchronous
// thread. It grows on demand up to a limit (512 threads) and lets idle threads go after a while.
//
// A step awaited through `run` that its awaiter abandons (the awaiting operation is cancelled,
// for example by a time limit in `a || b`) keeps running on its thread to its end; its result is
// dropped, and its std::stop_token reports the stop at once, so cooperative work (an HTTP
// request) can give up early and other work can refuse to start something nobody watches.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include "runtime/async.hpp"

namespace kelo::async {

class BlockingPool {
 public:
  static constexpr std::size_t default_max_threads = 512;

  explicit BlockingPool(std::size_t max_threads = default_max_threads,
                        std::chrono::milliseconds idle_limit = std::chrono::seconds(10));
  // Asks every running step to stop, lets the threads end and waits for them up to
  // `shutdown_wait`; threads of steps that do not stop by then are left to finish on their own.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `work` for a pool thread; starts a thread when none is idle and the limit allows.
  void submit(std::function<void(std::stop_token)> work);

  // Runs `step(stop)` on a pool thread and waits for it. The value, or the pool's description of
  // a step that failed on the pool: "{name} ended abnormally: {message}". Cancelling the wait
  // abandons the step (see above) and ends the wait with operation_aborted.
  template <class R>
  asio::awaitable<tl::expected<R, std::string>> run(std::string name,
                                                    std::function<R(std::stop_token)> step);

  std::size_t threads() const;
  void set_shutdown_wait(std::chrono::milliseconds wait);

  // Waits, at most `limit`, until no finished step is still being handed to its waiter. The
  // thread handing it over holds copies of the waiter's executor until it is done, so the
  // executor's context must not be destroyed before then.
  void wait_for_handovers(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;

  // Counts one handover for as long as it lives.
  class Handover {
   public:
    explicit Handover(std::shared_ptr<Impl> impl);
    ~Handover();
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

   private:
    std::shared_ptr<Impl> impl_;
  };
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
  submit([run, name, step = std::move(step), impl = impl_](std::stop_token pool_stop) mutable {
    std::stop_callback on_pool_stop(pool_stop, [&run] { run->stop.request_stop(); });
    tl::expected<R, std::string> result = tl::unexpected(std::string());
    try {
      result = step(run->stop.get_token());
    } catch (...) {
      result = tl::unexpected(detail::abnormal_end_text(name, std::current_exception()));
    }
    const Handover handover(impl);  // outlives every executor copy made below
    std::deque<detail::WaiterPtr> woken;
    {
      std::lock_guard lock(run->mutex);
      run->result = std::move(result);
      woken = run->take_all();
    }
    for (auto& waiter : woken) detail::resume(std::move(waiter), {});
  });
  // An awaiter that goes away in any way (cancelled, or its task torn down) abandons the step.
  struct Abandon {
    std::shared_ptr<detail::StepRun<R>> run;
    ~Abandon() {
      if (!run) return;
      std::lock_guard lock(run->mutex);
      if (!run->result) run->stop.request_stop();
    }
  } abandon{run};
  auto wait = detail::async_wait(
      run, [](detail::StepRun<R>& r) { return r.result.has_value(); },
      [](detail::StepRun<R>& r) { r.stop.request_stop(); }, asio::use_awaitable);
  co_await std::move(wait);
  abandon.run = nullptr;
  std::lock_guard lock(run->mutex);
  co_return std::move(*run->result);
}

}  // namespace kelo::async
