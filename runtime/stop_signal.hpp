// The request to stop that every long-running piece of the coordinator waits on, and the waits
// that race it against a timer, a wake-up notifier or an operation.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async.hpp"

namespace kelo {

// A shared flag that goes from not fired to fired once and for all. Copies share the signal.
class StopSignal {
 public:
  StopSignal();
  // Sets the flag and wakes every waiter; callable from any thread, any number of times.
  void fire() const;
  bool fired() const;

  // Ends when the signal has fired (at once when it fired before the wait began).
  boost::asio::awaitable<void> wait() const;

 private:
  std::shared_ptr<async::LatestValue<bool>> cell_;
};

using Duration = std::chrono::steady_clock::duration;

enum class WaitOutcome { Stopped, Elapsed, Woken };

boost::asio::awaitable<void> wait_stop(const StopSignal& stop);

// Stopped, elapsed (the interval ran out, counted from the start of the wait) or woken.
boost::asio::awaitable<WaitOutcome> wait_interval_or_wake(const StopSignal& stop, Duration interval,
                                                          async::Notifier& wake);

// Stopped or elapsed. `sleep_first` looks at the timer before the signal when both are ready.
boost::asio::awaitable<WaitOutcome> wait_sleep_or_stop(const StopSignal& stop, Duration pause,
                                                       bool sleep_first = false);

// A uniform index in [0, n), from a generator per thread.
unsigned random_start(unsigned n);

// Of the ready branches (in their cyclic order), the one found first from a random start.
std::optional<unsigned> pick_ready(const bool* ready, unsigned n, unsigned start);

template <class T>
struct Stopped {};

// The operation's result, `std::nullopt` when its limit ran out first, or `Stopped`.
template <class T>
using FutureWait = std::variant<std::optional<T>, Stopped<T>>;

// Races the stop signal against `operation` bounded by `limit`. Between the two the start is
// random; the operation's result is looked at before its limit, so a result that arrives with
// the limit wins.
template <class T>
boost::asio::awaitable<FutureWait<T>> wait_future_sleep_or_stop(const StopSignal& stop,
                                                                boost::asio::awaitable<T> operation,
                                                                Duration limit) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  auto result = std::make_shared<std::optional<T>>();
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto run = [](std::shared_ptr<std::optional<T>> out, asio::awaitable<T> op) -> asio::awaitable<void> {
    *out = co_await std::move(op);
  };
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto race = stop.wait() || run(result, std::move(operation)) || timer.async_wait(asio::use_awaitable);
  co_await std::move(race);
  const bool ready[2] = {stop.fired(), result->has_value() || std::chrono::steady_clock::now() >= deadline};
  const auto chosen = pick_ready(ready, 2, random_start(2));
  if (chosen == 0u) co_return Stopped<T>{};
  if (result->has_value()) co_return std::move(*result);
  co_return std::optional<T>{};
}

}  // namespace kelo
