// Running a coroutine to its end in a test: on a small thread pool, on a strand, as
// the launcher runs its tasks.
#pragma once

#include <chrono>
#include <exception>
#include <cstddef>
#include <future>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelo::testing {

namespace asio = boost::asio;

inline asio::any_io_executor task_executor(asio::thread_pool& pool) {
  return asio::make_strand(pool.get_executor());
}

// A small thread pool with the one strand that owns a coordinator's state: the tasks a test
// starts on it run where the coordinator's own tasks run.
struct StrandPool {
  explicit StrandPool(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
  asio::strand<asio::any_io_executor> strand{asio::make_strand(asio::any_io_executor(pool.get_executor()))};
  asio::thread_pool::executor_type get_executor() { return pool.get_executor(); }
};

inline asio::any_io_executor task_executor(StrandPool& threads) { return threads.strand; }

// Runs `task` on a strand of `pool` and blocks until it ends; rethrows what it threw.
template <class T>
T run_task(asio::thread_pool& pool, asio::awaitable<T> task) {
  auto future = asio::co_spawn(task_executor(pool), std::move(task), asio::use_future);
  return future.get();
}

// Runs `task` on the state's strand and blocks until it ends; rethrows what it threw.
template <class T>
T run_task(StrandPool& threads, asio::awaitable<T> task) {
  auto future = asio::co_spawn(threads.strand, std::move(task), asio::use_future);
  return future.get();
}

// Runs `f()` on `strand` and waits for its answer; runs it at once when already there.
template <class F>
auto run_on(const asio::strand<asio::any_io_executor>& strand, F&& f) -> decltype(f()) {
  if (strand.running_in_this_thread()) return f();
  std::packaged_task<decltype(f())()> task(std::forward<F>(f));
  auto answer = task.get_future();
  asio::post(strand, [&task] { task(); });
  return answer.get();
}

inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

struct Stopwatch {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

}  // namespace kelo::testing
