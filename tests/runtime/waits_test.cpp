/*
 * Exercises waits that race a timer against a StopSignal, a Notifier or another awaitable, and the
 * function that picks one ready branch. The waits run as coroutines on a thread pool, either one
 * after another through run_task or side by side as futures. Time limits lie well above the
 * one-second bound, so a missed stop or wake-up fails the test.
 */
#include "runtime/stop_signal.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "tests/runtime/run_async.hpp"

namespace kelo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::run_task;
using testing::Stopwatch;

TEST(Waits, AWaitBegunAfterTheStopEndsAtOnce) {
  asio::thread_pool pool(2);
  StopSignal stop;
  // The stop stays set, so waits begun after it must report Stopped without sleeping their 10 s.
  stop.fire();
  stop.fire();  // a second fire changes nothing
  async::Notifier wake;
  Stopwatch watch;
  EXPECT_EQ(run_task(pool, wait_interval_or_wake(stop, 10s, wake)), WaitOutcome::Stopped);
  EXPECT_EQ(run_task(pool, wait_sleep_or_stop(stop, 10s)), WaitOutcome::Stopped);
  run_task(pool, wait_stop(stop));
  EXPECT_LT(watch.seconds(), 1.0);
}

TEST(Waits, StopFiredFromAnotherThreadEndsEveryWaiter) {
  asio::thread_pool pool(4);
  StopSignal stop;
  async::Notifier wake;
  auto a = asio::co_spawn(testing::task_executor(pool), wait_interval_or_wake(stop, 10s, wake), asio::use_future);
  auto b = asio::co_spawn(testing::task_executor(pool), wait_sleep_or_stop(stop, 10s), asio::use_future);
  // Gives both coroutines time to reach their waits, so that the stop ends waits already begun.
  // The stopwatch starts afterwards and leaves this pause out.
  std::this_thread::sleep_for(50ms);
  Stopwatch watch;
  stop.fire();
  EXPECT_EQ(a.get(), WaitOutcome::Stopped);
  EXPECT_EQ(b.get(), WaitOutcome::Stopped);
  EXPECT_LT(watch.seconds(), 1.0);
}

TEST(Waits, APendingWakeUpEndsTheIntervalAtOnceAndIsUsedUp) {
  asio::thread_pool pool(2);
  StopSignal stop;
  async::Notifier wake;
  wake.notify();
  // Two notifications leave one pending wake-up: the first wait takes it, and the second runs its
  // full 100 ms.
  wake.notify();
  Stopwatch watch;
  EXPECT_EQ(run_task(pool, wait_interval_or_wake(stop, 3s, wake)), WaitOutcome::Woken);
  EXPECT_LT(watch.seconds(), 1.0);
  EXPECT_EQ(run_task(pool, wait_interval_or_wake(stop, 100ms, wake)), WaitOutcome::Elapsed);
}

asio::awaitable<int> answer_after(std::chrono::milliseconds delay, int value) {
  co_await testing::sleep_for(delay);
  co_return value;
}

TEST(Waits, AFutureWaitGivesTheResultTheTimeOutOrTheStop) {
  asio::thread_pool pool(2);
  StopSignal stop;
  auto quick = run_task(pool, wait_future_sleep_or_stop<int>(stop, answer_after(10ms, 5), 2s));
  // Index 0 holds an optional result, empty on a time-out, and index 1 means the stop came first.
  ASSERT_EQ(quick.index(), 0u);
  EXPECT_EQ(std::get<0>(quick), 5);
  auto slow = run_task(pool, wait_future_sleep_or_stop<int>(stop, answer_after(2s, 5), 100ms));
  ASSERT_EQ(slow.index(), 0u);
  EXPECT_EQ(std::get<0>(slow), std::nullopt);
  stop.fire();
  auto stopped = run_task(pool, wait_future_sleep_or_stop<int>(stop, answer_after(2s, 5), 10s));
  EXPECT_EQ(stopped.index(), 1u);
}

TEST(Waits, PickReadyStartsAtTheGivenBranchAndWraps) {
  const bool ready[3] = {true, false, true};
  EXPECT_EQ(pick_ready(ready, 3, 0), 0u);
  // Branch 1 is not ready, so the search moves on to branch 2.
  EXPECT_EQ(pick_ready(ready, 3, 1), 2u);
  EXPECT_EQ(pick_ready(ready, 3, 2), 2u);
  const bool none[2] = {false, false};
  EXPECT_EQ(pick_ready(none, 2, 1), std::nullopt);
}

}  // namespace
}  // namespace kelo
