#include "runtime/retry.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/platform.hpp"

namespace kelo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

std::uint32_t tries_of(const RetryPolicy& policy) {
  if (policy.single) return 1;
  return policy.attempts == 0 ? 1 : policy.attempts;
}

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(Duration timeout) {
  const auto now = Clock::now();
  // A limit too large for the clock means no deadline.
  if (timeout > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + timeout;
}

asio::awaitable<void> sleep_until(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep_for(Duration pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(asio::use_awaitable);
}

// The tries one after another; the outcome is written where the runner finds it even when the
// race has already been decided.
asio::awaitable<void> attempt_sequence(std::uint32_t tries, Duration delay, AnyAttempt attempt,
                                       std::shared_ptr<std::optional<AnyOutcome>> out) {
  for (std::uint32_t count = 1;; ++count) {
    tl::expected<Box, Box> result = tl::unexpected(Box{});
    result = co_await attempt();
    if (result) {
      *out = AnyOutcome{RunEnd::Done, std::move(*result), {}};
      co_return;
    }
    if (count >= tries) {
      *out = AnyOutcome{RunEnd::Failed, std::nullopt, std::move(result.error())};
      co_return;
    }
    co_await sleep_for(delay);
  }
}

}  // namespace

asio::awaitable<AnyOutcome> run_with_retry_any(RetryPolicy policy, StopSignal stop, AnyAttempt attempt) {
  const auto deadline = deadline_after(policy.timeout);
  auto outcome = std::make_shared<std::optional<AnyOutcome>>();
  auto race = stop.wait() || attempt_sequence(tries_of(policy), policy.delay, std::move(attempt), outcome) ||
              sleep_until(deadline);
  co_await std::move(race);
  if (stop.fired()) co_return AnyOutcome{RunEnd::Stopped, std::nullopt, {}};
  if (*outcome) co_return std::move(**outcome);
  co_return AnyOutcome{RunEnd::TimedOut, std::nullopt, {}};
}

asio::awaitable<AnyOutcome> run_step_any(StepRunner runner, RetryPolicy policy, std::string name, AnyStep step,
                                         bool keep_text) {
  // The step can be taken out once; a later try of the same run finds the slot empty.
  auto slot = std::make_shared<std::optional<AnyStep>>(std::move(step));
  async::BlockingPool* pool = runner.pool;
  std::shared_ptr<const Platform> platform = runner.platform;
  // A failed try's error is its text, or an empty text where the run drops it.
  const auto failed = [keep_text](std::string text) {
    return tl::unexpected(box<std::string>(keep_text ? std::move(text) : std::string()));
  };
  AnyAttempt attempt = [slot, pool, platform, name, failed]() -> asio::awaitable<tl::expected<Box, Box>> {
    if (!*slot) co_return failed("not run");
    AnyStep taken = std::move(**slot);
    slot->reset();
    // Built as named objects first: g++ 12 can destroy a temporary made inside a co_await twice.
    std::function<tl::expected<Box, std::string>(std::stop_token)> work =
        [taken = std::move(taken), platform](std::stop_token abandoned) { return taken(*platform, std::move(abandoned)); };
    std::string step_name = name;
    auto run = pool->run<tl::expected<Box, std::string>>(std::move(step_name), std::move(work));
    auto result = co_await std::move(run);
    if (!result) co_return failed(std::move(result.error()));
    auto& inner = *result;
    if (!inner) co_return failed(std::move(inner.error()));
    co_return std::move(*inner);
  };
  // Nothing ever fires this signal: only the time limit bounds the run.
  StopSignal fresh;
  auto run = run_with_retry_any(policy, std::move(fresh), std::move(attempt));
  co_return co_await std::move(run);
}

}  // namespace detail

}  // namespace kelo
