/*
 * Runs attempts and blocking steps to their end on real threads and checks how each run ended, how
 * often it tried and how long it took. A test hands the coroutine to run_task, which blocks until
 * it is done, then compares the outcome's end, error and value. Tries are counted in a shared
 * atomic, because they run on pool threads while the test's thread reads the number.
 */
#include "runtime/retry.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http_client.hpp"
#include "platform/platform.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::run_task;
using testing::Stopwatch;

// The fields are limit, pause, number of tries and the single flag. A count of 0 still gives 1
// try, and the flag beats the count: 3 tries with single set give 1.
TEST(RetryPolicy, TriesFollowSingleAndNeverDropBelowOne) {
  struct Case {
    RetryPolicy policy;
    std::uint32_t tries;
  };
  const Case cases[] = {
      {{1s, 0s, 0, false}, 1}, {{1s, 0s, 3, true}, 1},  {policy::NETWORK, 2},
      {policy::RETRY_ONCE, 2}, {policy::USER_ACTION, 1}, {policy::STEP, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(tries_of(c.policy), c.tries);
}

// An attempt that fails `failures` times with "try N", then succeeds with N; counts its tries.
Attempt<int> failing_attempt(std::shared_ptr<std::atomic<int>> count, int failures) {
  // The captures live in the function object, not in the coroutine's frame, so the Attempt must
  // outlive each awaitable it returns. With failures at 1 the first call yields the error "try 1"
  // and the second yields the value 2.
  return [count, failures]() -> asio::awaitable<tl::expected<int, std::string>> {
    const int n = ++*count;
    if (n <= failures) co_return tl::unexpected("try " + std::to_string(n));
    co_return n;
  };
}

TEST(RunWithRetry, SecondTryFollowsThePauseAndTheLastTextIsKept) {
  asio::thread_pool pool(2);
  const RetryPolicy two_tries{5s, 200ms, 2, false};
  struct Case {
    int failures;
    RunEnd end;
    std::string error;
    std::optional<int> value;
  };
  // Both rows take two tries with a 200 ms pause between them. After one failure the second try
  // answers 2 and no error text is left over from the first; after two failures only "try 2"
  // remains.
  for (const auto& c : {Case{1, RunEnd::Done, "", 2}, Case{2, RunEnd::Failed, "try 2", std::nullopt}}) {
    auto count = std::make_shared<std::atomic<int>>(0);
    Stopwatch watch;
    auto outcome = run_task(pool, run_with_retry(two_tries, StopSignal(), failing_attempt(count, c.failures)));
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.value, c.value);
    EXPECT_EQ(count->load(), 2);
    EXPECT_GE(watch.seconds(), 0.19);
  }
}

// Every kind of request failure is tried again, and the failed run carries the last try's
// failure as it came, not a text made of it.
TEST(RunWithRetry, EveryKindOfRequestFailureIsTriedAgainAndTheLastOneIsKept) {
  asio::thread_pool pool(2);
  const RetryPolicy two_tries{5s, 20ms, 2, false};
  const HttpFailureKind kinds[] = {HttpFailureKind::TimedOut, HttpFailureKind::Cancelled, HttpFailureKind::Refused,
                                   HttpFailureKind::Dns,      HttpFailureKind::Tls,       HttpFailureKind::TooLarge,
                                   HttpFailureKind::HttpStatus, HttpFailureKind::Other};
  for (const auto kind : kinds) {
    auto count = std::make_shared<std::atomic<int>>(0);
    Attempt<int, HttpFailure> attempt = [count, kind]() -> asio::awaitable<tl::expected<int, HttpFailure>> {
      HttpFailure failure;
      failure.kind = kind;
      failure.status = 503;
      failure.cap = 1024;
      failure.cause = "try " + std::to_string(++*count);
      co_return tl::unexpected(failure);
    };
    auto outcome = run_task(pool, run_with_retry(two_tries, StopSignal(), attempt));
    const int k = static_cast<int>(kind);
    EXPECT_EQ(outcome.end, RunEnd::Failed) << k;
    EXPECT_EQ(count->load(), 2) << k;
    EXPECT_EQ(outcome.error.kind, kind) << k;
    EXPECT_EQ(outcome.error.cause, "try 2") << k;
    EXPECT_FALSE(outcome.value.has_value()) << k;
  }
}

TEST(RunWithRetry, StopBetweenTriesEndsStoppedAtOnce) {
  asio::thread_pool pool(2);
  StopSignal stop;
  auto count = std::make_shared<std::atomic<int>>(0);
  // The thread fires its own copy of the signal, so copies must share one state for the run to
  // notice. At 100 ms the first try has failed and the run is inside its 2 s pause.
  std::thread firer([stop] {
    std::this_thread::sleep_for(100ms);
    stop.fire();
  });
  Stopwatch watch;
  auto outcome = run_task(pool, run_with_retry(RetryPolicy{30s, 2s, 2, false}, stop, failing_attempt(count, 5)));
  firer.join();
  EXPECT_EQ(outcome.end, RunEnd::Stopped);
  EXPECT_LT(watch.seconds(), 1.0);
  EXPECT_EQ(count->load(), 1);
}

TEST(RunWithRetry, AStopAlreadyFiredWinsOverATryThatSucceeds) {
  asio::thread_pool pool(2);
  StopSignal stop;
  stop.fire();
  auto count = std::make_shared<std::atomic<int>>(0);
  // With no failures the attempt would answer 1, so only the stop explains this end.
  auto outcome = run_task(pool, run_with_retry(policy::STEP, stop, failing_attempt(count, 0)));
  EXPECT_EQ(outcome.end, RunEnd::Stopped);
}

TEST(RunWithRetry, APauseThatRunsPastTheLimitEndsTimedOutWithoutASecondTry) {
  asio::thread_pool pool(2);
  auto count = std::make_shared<std::atomic<int>>(0);
  Stopwatch watch;
  // The 300 ms limit covers the pause as well as the tries: the first try fails at once, and the
  // limit then falls inside the 1 s pause.
  auto outcome = run_task(pool, run_with_retry(RetryPolicy{300ms, 1s, 2, false}, StopSignal(), failing_attempt(count, 5)));
  EXPECT_EQ(outcome.end, RunEnd::TimedOut);
  EXPECT_EQ(count->load(), 1);
  EXPECT_LT(watch.seconds(), 0.9);
}

// Member order matters: platform is built from dir, and runner from platform and the address of
// blocking. Destruction runs the other way, so the runner goes before the pool it points to.
struct StepFixture : ::testing::Test {
  asio::thread_pool pool{2};
  async::BlockingPool blocking;
  testing::TempDir dir;
  std::shared_ptr<const Platform> platform = std::make_shared<Platform>(Platform{{{}, dir.path()}});
  StepRunner runner{&blocking, platform};
};

TEST_F(StepFixture, AStepPastItsLimitEndsTimedOutAtTheLimitWhileTheStepFinishes) {
  std::promise<bool> finished;  // carries whether the step saw that it was abandoned
  auto done = finished.get_future();
  Stopwatch watch;
  // The limit cannot interrupt a blocked thread: the run ends at 300 ms while the step sleeps on
  // to 600 ms. The step then finds the stop requested, and its 7 is not used.
  auto outcome = run_task(pool, run_blocking_step<int>(runner, RetryPolicy{300ms, 0s, 1, false}, "slow step",
                                                        [&finished](const Platform&, std::stop_token abandoned) {
                                                          std::this_thread::sleep_for(600ms);
                                                          finished.set_value(abandoned.stop_requested());
                                                          return tl::expected<int, std::string>(7);
                                                        }));
  const double ended_at = watch.seconds();
  EXPECT_EQ(outcome.end, RunEnd::TimedOut);
  EXPECT_GE(ended_at, 0.29);
  EXPECT_LT(ended_at, 0.55);
  // The step holds a reference to finished, a local of this test, so its answer is awaited before
  // the test returns.
  ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_GE(watch.seconds(), 0.59);
}

TEST_F(StepFixture, UserActionsKeepTheStepsTextAndPlainStepsDropIt) {
  auto refusing = [](const Platform&, std::stop_token) -> tl::expected<Nothing, std::string> {
    return tl::unexpected(std::string("not an https address"));
  };
  auto user = run_task(pool, run_user_action_step<Nothing>(runner, policy::USER_ACTION, "open", refusing));
  EXPECT_EQ(user.end, RunEnd::Failed);
  EXPECT_EQ(user.error, "not an https address");
  auto plain = run_task(pool, run_blocking_step<Nothing>(runner, policy::STEP, "open", refusing));
  EXPECT_EQ(plain.end, RunEnd::Failed);
  EXPECT_EQ(plain.error, "");
  auto crashing = [](const Platform&, std::stop_token) -> tl::expected<Nothing, std::string> {
    throw std::runtime_error("bad state");
  };
  // An exception from the step is not rethrown by run_task; it becomes an error made of the step's
  // name and the exception's text.
  auto crashed = run_task(pool, run_user_action_step<Nothing>(runner, policy::USER_ACTION, "open the log", crashing));
  EXPECT_EQ(crashed.error, "open the log ended abnormally: bad state");
}

TEST_F(StepFixture, AStepRunsOnceEvenUnderAPolicyOfSeveralTries) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto outcome = run_task(pool, run_user_action_step<Nothing>(
                                    runner, RetryPolicy{5s, 10ms, 3, false}, "once",
                                    [runs](const Platform&, std::stop_token) -> tl::expected<Nothing, std::string> {
                                      ++*runs;
                                      return tl::unexpected(std::string("refused"));
                                    }));
  EXPECT_EQ(outcome.end, RunEnd::Failed);
  // The last failure is the one kept, so "not run" in place of "refused" shows a later try that
  // did not call the step again.
  EXPECT_EQ(outcome.error, "not run");
  EXPECT_EQ(runs->load(), 1);
}

}  // namespace
}  // namespace kelo
