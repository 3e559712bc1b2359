// The retry runner: every blocking or network step of the coordinator runs through it, tried a
// bounded number of times with a pause between tries, bounded as a whole by one time limit, and
// given up at once when its stop signal fires.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "runtime/blocking_pool.hpp"
#include "runtime/stop_signal.hpp"

namespace kelo {

struct Platform;

struct RetryPolicy {
  Duration timeout{};  // the whole run, across every try and pause
  Duration delay{};    // pause after a failed try
  std::uint32_t attempts = 1;
  bool single = false;  // exactly one try, whatever `attempts` says
};

namespace policy {
using namespace std::chrono_literals;
inline constexpr RetryPolicy STEP{10s, 0s, 1, false};
inline constexpr RetryPolicy USER_ACTION{20s, 0s, 1, true};
inline constexpr RetryPolicy QUICK{5s, 0s, 1, false};
inline constexpr RetryPolicy NETWORK{30s, 2s, 2, false};
inline constexpr RetryPolicy RETRY_ONCE{10s, 1s, 2, false};
inline constexpr RetryPolicy MOD_CHECK{60s, 0s, 1, false};
}  // namespace policy

// 1 when `single`, else `attempts`, and never below 1.
std::uint32_t tries_of(const RetryPolicy& policy);

enum class RunEnd { Done, Failed, TimedOut, Stopped };

// `E` is what a failed try reports: a text, or a record the caller turns into text only where
// the text is shown (a fetch keeps its request's failure as it came).
template <class T, class E = std::string>
struct RunOutcome {
  RunEnd end = RunEnd::TimedOut;
  std::optional<T> value;  // with Done
  E error{};               // with Failed, where the caller keeps its tries' errors
};

// One try of the caller's work: a value, or the try's error. Any error is tried again while
// the policy has tries left.
template <class T, class E = std::string>
using Attempt = std::function<boost::asio::awaitable<tl::expected<T, E>>()>;

namespace detail {
// A value of any type, move-only ones included, carried through the type-erased runner.
struct Box {
  std::shared_ptr<void> value;
};
template <class T>
Box box(T value) {
  return Box{std::make_shared<T>(std::move(value))};
}
template <class T>
T unbox(Box& b) {
  return std::move(*std::static_pointer_cast<T>(b.value));
}

// The runner carries both a try's value and its error type-erased.
using AnyOutcome = RunOutcome<Box, Box>;
using AnyAttempt = Attempt<Box, Box>;

template <class T, class E = std::string>
RunOutcome<T, E> typed(AnyOutcome outcome) {
  RunOutcome<T, E> result{outcome.end, std::nullopt, E{}};
  if (outcome.value) result.value = unbox<T>(*outcome.value);
  if (outcome.error.value) result.error = unbox<E>(outcome.error);
  return result;
}

boost::asio::awaitable<AnyOutcome> run_with_retry_any(RetryPolicy policy, StopSignal stop, AnyAttempt attempt);
}

// Races the tries, the overall limit and the stop signal. When woken it looks at the stop
// signal first (stopped even if a try ended in the same moment), then at the tries, and at the
// limit only when the tries have not ended. A run given up leaves its current try abandoned.
template <class T, class E = std::string>
boost::asio::awaitable<RunOutcome<T, E>> run_with_retry(RetryPolicy policy, StopSignal stop, Attempt<T, E> attempt) {
  detail::AnyAttempt erased = [attempt = std::move(attempt)]() -> boost::asio::awaitable<tl::expected<detail::Box, detail::Box>> {
    auto result = co_await attempt();
    if (!result) co_return tl::unexpected(detail::box<E>(std::move(result.error())));
    co_return detail::box<T>(std::move(*result));
  };
  auto run = detail::run_with_retry_any(policy, std::move(stop), std::move(erased));
  auto outcome = co_await std::move(run);
  co_return detail::typed<T, E>(std::move(outcome));
}

// What a blocking step needs to reach the pool: the pool and the platform it hands each step.
// Small and passed by value: a coroutine keeps its own copy, so a temporary runner never dangles.
struct StepRunner {
  async::BlockingPool* pool = nullptr;
  std::shared_ptr<const Platform> platform;
};

// A blocking step: runs on one pool thread with the platform; `abandoned` reports that its run
// gave up on it (timed out, or the caller went away): then nothing new may be started.
template <class T>
using BlockingStep = std::function<tl::expected<T, std::string>(const Platform&, std::stop_token abandoned)>;

namespace detail {
using AnyStep = BlockingStep<detail::Box>;
boost::asio::awaitable<AnyOutcome> run_step_any(StepRunner runner, RetryPolicy policy, std::string name, AnyStep step,
                                                bool keep_text);

template <class T>
AnyStep erase_step(BlockingStep<T> step) {
  return [step = std::move(step)](const Platform& platform, std::stop_token abandoned) -> tl::expected<detail::Box, std::string> {
    auto result = step(platform, std::move(abandoned));
    if (!result) return tl::unexpected(std::move(result.error()));
    return box<T>(std::move(*result));
  };
}
}  // namespace detail

// Runs `step` on the pool under `policy` with a fresh stop signal that nothing fires. The step
// runs at most once per run. A failed run carries no text.
template <class T>
boost::asio::awaitable<RunOutcome<T>> run_blocking_step(StepRunner runner, RetryPolicy policy,
                                                        std::string name, BlockingStep<T> step) {
  // Built as named objects first: g++ 12 can destroy a temporary made inside a co_await twice.
  detail::AnyStep erased = detail::erase_step(std::move(step));
  auto run = detail::run_step_any(runner, policy, std::move(name), std::move(erased), false);
  co_return detail::typed<T>(co_await std::move(run));
}

// As `run_blocking_step`, but a failed run carries the text of its last try.
template <class T>
boost::asio::awaitable<RunOutcome<T>> run_user_action_step(StepRunner runner, RetryPolicy policy,
                                                           std::string name, BlockingStep<T> step) {
  // Built as named objects first: g++ 12 can destroy a temporary made inside a co_await twice.
  detail::AnyStep erased = detail::erase_step(std::move(step));
  auto run = detail::run_step_any(runner, policy, std::move(name), std::move(erased), true);
  co_return detail::typed<T>(co_await std::move(run));
}

// Nothing, for steps whose value is only success.
struct Nothing {
  friend bool operator==(Nothing, Nothing) = default;
};

}  // namespace kelo
