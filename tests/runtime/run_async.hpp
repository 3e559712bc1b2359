// Running a coroutine to its end in a test: on a small thread pool, on a strand of its own, as
// the launcher runs its tasks.
#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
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

// Runs `task` on a strand of `pool` and blocks until it ends; rethrows what it threw.
template <class T>
T run_task(asio::thread_pool& pool, asio::awaitable<T> task) {
  auto future = asio::co_spawn(task_executor(pool), std::move(task), asio::use_future);
  return future.get();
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
