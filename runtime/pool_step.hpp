// A blocking step handed to the pool once and waited for at most a limit: for every step on
// something outside the process that may never answer (a file on a share that stopped, the
// keyring, a browser that stopped reading). Neither its awaiter nor any turn the awaiter holds
// waits longer than the limit; past it the step is abandoned ("timed out") and ends on its thread
// in its own time, while the pool turns away another step of its name until then.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include "runtime/blocking_pool.hpp"
#include "runtime/retry.hpp"

namespace kelo {

// The answer of a step whose limit passed.
inline constexpr std::string_view step_timed_out = "timed out";

// Hands `f` to the pool once, for a run that bounds it itself. Arguments of a co_await are built
// as named objects first: g++ 12 can destroy a temporary made inside the awaited expression twice.
template <class T, class F>
boost::asio::awaitable<tl::expected<T, std::string>> pool_run(async::BlockingPool& pool, std::string name, F f) {
  std::function<T(std::stop_token)> work = std::move(f);
  auto run = pool.run<T>(std::move(name), std::move(work));
  co_return co_await std::move(run);
}

// The step's value, the pool's text of a step it turned away or that failed on it, or "timed out".
template <class T, class F>
boost::asio::awaitable<tl::expected<T, std::string>> run_pool_step(async::BlockingPool& pool, std::string name, F f,
                                                                   Duration limit = policy::STEP.timeout) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto run = pool_run<T>(pool, std::move(name), std::move(f));
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto race = co_await (std::move(run) || timer.async_wait(boost::asio::use_awaitable));
  if (race.index() != 0) co_return tl::unexpected(std::string(step_timed_out));
  co_return std::move(std::get<0>(race));
}

}  // namespace kelo
