#include "runtime/async.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "runtime/blocking_pool.hpp"
#include "runtime/stop_signal.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/stuck_file.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/thread_count.hpp"

namespace kelo {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::run_task;
using testing::sleep_for;
using testing::Stopwatch;

// True when `wait` ended before a 200 ms timer, false when the timer won.
asio::awaitable<bool> ends_before_timer(asio::awaitable<void> wait) {
  auto result = co_await (std::move(wait) || sleep_for(200ms));
  co_return result.index() == 0;
}

TEST(Notifier, ThreeNotificationsDuringABusyPassEndExactlyOneWait) {
  asio::thread_pool pool(2);
  async::Notifier wake;
  for (int i = 0; i < 3; ++i) wake.notify();
  EXPECT_TRUE(run_task(pool, ends_before_timer(wake.wait())));
  EXPECT_FALSE(run_task(pool, ends_before_timer(wake.wait())));
  EXPECT_FALSE(wake.pending());
}

TEST(Notifier, NotificationFromAnotherThreadWakesTheWaiter) {
  asio::thread_pool pool(2);
  async::Notifier wake;
  std::thread notifier([&] {
    std::this_thread::sleep_for(50ms);
    wake.notify();
  });
  const bool woken = run_task(pool, [&]() -> asio::awaitable<bool> {
    auto r = co_await (wake.wait() || sleep_for(5s));
    co_return r.index() == 0;
  }());
  notifier.join();
  EXPECT_TRUE(woken);
  EXPECT_FALSE(wake.pending());  // taken by the waiter, not stored
}

// Every wait of the layer must leave a select as soon as the other side ends; one that ignored
// cancellation would hold the select until it ended itself.
TEST(AsyncWaits, EveryWaitGivesWayToATimerInASelect) {
  asio::thread_pool pool(2);
  async::Notifier wake;
  async::Semaphore empty(0);
  async::AsyncLock lock;
  async::LatestValue<int> cell(0);
  async::TaskGroup group;
  StopSignal stop;
  async::BlockingPool blocking;
  auto held = run_task(pool, lock.lock());
  group.spawn(asio::make_strand(pool), sleep_for(3s));

  struct Case {
    std::string name;
    std::function<asio::awaitable<void>()> wait;
  };
  const std::vector<Case> cases = {
      {"notifier", [&]() { return wake.wait(); }},
      {"semaphore", [&]() -> asio::awaitable<void> { co_await empty.acquire(); }},
      {"lock", [&]() -> asio::awaitable<void> { co_await lock.lock(); }},
      {"latest value", [&]() -> asio::awaitable<void> { co_await cell.subscribe().changed(); }},
      {"task group", [&]() { return group.join(); }},
      {"stop signal", [&]() { return wait_stop(stop); }},
      {"blocking step", [&]() -> asio::awaitable<void> {
         co_await blocking.run<int>("sleeper", [](std::stop_token t) {
           for (int i = 0; i < 300 && !t.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
           return 0;
         });
       }},
  };
  for (const auto& c : cases) {
    Stopwatch watch;
    EXPECT_FALSE(run_task(pool, ends_before_timer(c.wait()))) << c.name;
    EXPECT_LT(watch.seconds(), 2.0) << c.name;
  }
  // The cancelled waiters left their queues: the lock and the semaphore are not handed to them.
  EXPECT_EQ(empty.waiting(), 0u);
  held.release();
  EXPECT_FALSE(lock.locked());
}

TEST(AsyncLock, GrantsInArrivalOrderAndSkipsACancelledWaiter) {
  asio::thread_pool pool(4);
  async::AsyncLock lock;
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto holder = run_task(pool, lock.lock());

  async::TaskGroup group;
  auto take = [&](std::string name) -> asio::awaitable<void> {
    auto guard = co_await lock.lock();
    {
      std::lock_guard g(order_mutex);
      order.push_back(name);
    }
    co_await sleep_for(20ms);
  };
  // "b" gives up after 100 ms while still queued behind the holder.
  auto impatient = [&]() -> asio::awaitable<void> {
    co_await (take("b") || sleep_for(100ms));
  };
  group.spawn(asio::make_strand(pool), take("a"));
  std::this_thread::sleep_for(30ms);
  group.spawn(asio::make_strand(pool), impatient());
  std::this_thread::sleep_for(30ms);
  group.spawn(asio::make_strand(pool), take("c"));
  std::this_thread::sleep_for(200ms);
  holder.release();
  run_task(pool, group.join());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(lock.locked());
}

TEST(AsyncLock, AGuardDroppedByACancelledHolderFreesTheLock) {
  asio::thread_pool pool(2);
  async::AsyncLock lock;
  // The holder is cancelled while it holds the lock across an await.
  run_task(pool, [&]() -> asio::awaitable<void> {
    co_await ([&]() -> asio::awaitable<void> {
      auto guard = co_await lock.lock();
      co_await sleep_for(10s);
    }() || sleep_for(50ms));
  }());
  EXPECT_FALSE(lock.locked());
  EXPECT_TRUE(run_task(pool, ends_before_timer([&]() -> asio::awaitable<void> { co_await lock.lock(); }())));
}

TEST(Semaphore, NeverLetsMoreThanItsPermitsRunAtOnce) {
  asio::thread_pool pool(4);
  async::Semaphore permits(4);
  async::TaskGroup group;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  for (int i = 0; i < 10; ++i) {
    // Coroutine lambdas take what they use as parameters: a capture would die with the closure.
    group.spawn(asio::make_strand(pool), [](async::Semaphore& permits, std::atomic<int>& running,
                                            std::atomic<int>& most) -> asio::awaitable<void> {
      auto permit = co_await permits.acquire();
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      co_await sleep_for(30ms);
      --running;
    }(permits, running, most));
  }
  run_task(pool, group.join());
  EXPECT_EQ(most.load(), 4);
  EXPECT_EQ(permits.available(), 4u);
}

TEST(LatestValue, AReceiverSeesTheNewestValuePublishedFromAnotherThread) {
  asio::thread_pool pool(2);
  async::LatestValue<int> cell(0);
  auto receiver = cell.subscribe();
  cell.publish(1);
  cell.publish(2);
  EXPECT_EQ(run_task(pool, receiver.changed()), 2);  // 1 was replaced before anybody looked
  std::thread publisher([&] {
    std::this_thread::sleep_for(50ms);
    cell.publish(3);
  });
  EXPECT_EQ(run_task(pool, receiver.changed()), 3);
  publisher.join();
}

TEST(TaskGroup, JoinWaitsForJobsAddedWhileItWaits) {
  asio::thread_pool pool(2);
  async::TaskGroup group;
  std::atomic<int> done{0};
  auto ex = asio::make_strand(pool);
  group.spawn(ex, [](async::TaskGroup& group, asio::any_io_executor ex,
                     std::atomic<int>& done) -> asio::awaitable<void> {
    co_await sleep_for(50ms);
    group.spawn(ex, [](std::atomic<int>& done) -> asio::awaitable<void> {
      co_await sleep_for(100ms);
      ++done;
    }(done));
    ++done;
  }(group, asio::make_strand(pool), done));
  run_task(pool, group.join());
  EXPECT_EQ(done.load(), 2);
  // A job that throws ends only itself.
  group.spawn(ex, []() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  run_task(pool, group.join());
  EXPECT_EQ(group.running(), 0u);
}

// What a job's local saw as its frame went: whether that was on the job's own strand.
struct FrameEnd {
  const asio::strand<asio::any_io_executor>& strand;
  std::atomic<int>& on_strand;
  std::atomic<int>& off_strand;
  ~FrameEnd() { ++(strand.running_in_this_thread() ? on_strand : off_strand); }
};

TEST(TaskGroup, ClosingEndsEveryJobOnItsStrandAndTurnsNewOnesAway) {
  asio::thread_pool pool(2);
  const asio::strand<asio::any_io_executor> strand = asio::make_strand(asio::any_io_executor(pool.get_executor()));
  async::BlockingPool blocking(2);
  async::Notifier never;
  async::TaskGroup group;
  std::atomic<int> on_strand{0};
  std::atomic<int> off_strand{0};
  std::atomic<int> went_on{0};
  // Waiting on a wake-up that never comes, on a timer of a minute, and on a blocking step deaf to
  // its token; the last one also tries to go on after its wait was ended.
  EXPECT_TRUE(group.spawn(strand, [](const auto& strand, async::Notifier& never, std::atomic<int>& on,
                                     std::atomic<int>& off) -> asio::awaitable<void> {
    FrameEnd end{strand, on, off};
    co_await never.wait();
  }(strand, never, on_strand, off_strand)));
  EXPECT_TRUE(group.spawn(strand, [](const auto& strand, std::atomic<int>& on, std::atomic<int>& off) -> asio::awaitable<void> {
    FrameEnd end{strand, on, off};
    co_await sleep_for(60s);
  }(strand, on_strand, off_strand)));
  std::promise<void> release;
  auto released = release.get_future().share();
  EXPECT_TRUE(group.spawn(strand, [](const auto& strand, async::BlockingPool& blocking, std::shared_future<void> released,
                                     std::atomic<int>& on, std::atomic<int>& off,
                                     std::atomic<int>& went_on) -> asio::awaitable<void> {
    FrameEnd end{strand, on, off};
    std::function<int(std::stop_token)> step = [released](std::stop_token) {
      released.wait();
      return 0;
    };
    try {
      co_await blocking.run<int>("deaf", std::move(step));
    } catch (const boost::system::system_error&) {
    }
    co_await sleep_for(60s);
    ++went_on;
  }(strand, blocking, released, on_strand, off_strand, went_on)));
  while (blocking.running_steps().empty()) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);

  Stopwatch watch;
  group.close();  // from a thread of its own, as the exit calls it
  run_task(pool, group.join());
  EXPECT_LT(watch.seconds(), 1.0);
  EXPECT_EQ(on_strand.load(), 3);
  EXPECT_EQ(off_strand.load(), 0);
  EXPECT_EQ(went_on.load(), 0);
  EXPECT_EQ(group.running(), 0u);

  // A job offered to a closed group never starts.
  std::atomic<bool> ran{false};
  EXPECT_FALSE(group.spawn(strand, [](std::atomic<bool>& ran) -> asio::awaitable<void> {
    ran = true;
    co_return;
  }(ran)));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ran.load());
  release.set_value();
}

TEST(BlockingPool, AnEscapedExceptionBecomesTheAbnormalEndText) {
  asio::thread_pool pool(2);
  async::BlockingPool blocking;
  auto result = run_task(pool, blocking.run<int>("read settings", [](std::stop_token) -> int {
    throw std::runtime_error("disk on fire");
  }));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "read settings ended abnormally: disk on fire");
}

TEST(BlockingPool, AnAbandonedStepRunsToItsEndWithItsStopRequested) {
  asio::thread_pool pool(2);
  async::BlockingPool blocking;
  std::atomic<bool> finished{false};
  std::atomic<bool> saw_stop{false};
  std::promise<void> ended;
  Stopwatch watch;
  const bool won = run_task(pool, ends_before_timer([&]() -> asio::awaitable<void> {
    // Named first: g++ 12 can destroy a temporary made inside a co_await twice.
    std::function<int(std::stop_token)> step = [&](std::stop_token stop) {
      std::this_thread::sleep_for(400ms);  // does not look at its token while it sleeps
      saw_stop = stop.stop_requested();
      finished = true;
      ended.set_value();
      return 1;
    };
    co_await blocking.run<int>("slow", std::move(step));
  }()));
  EXPECT_FALSE(won);
  EXPECT_LT(watch.seconds(), 0.35);
  EXPECT_FALSE(finished.load());
  ended.get_future().wait();
  EXPECT_TRUE(saw_stop.load());
}

TEST(BlockingPool, GrowsOnDemandUpToItsSize) {
  asio::thread_pool pool(2);
  struct Case {
    std::size_t limit;
    double least_seconds;
    double most_seconds;
  };
  // Eight steps of 200 ms: all at once with room for them, four rounds with two threads.
  for (const Case c : {Case{async::BlockingPool::default_threads, 0.19, 0.6}, Case{2, 0.79, 3.0}}) {
    async::BlockingPool blocking(c.limit);
    async::TaskGroup group;
    Stopwatch watch;
    for (int i = 0; i < 8; ++i) {
      group.spawn(asio::make_strand(pool), [](async::BlockingPool& blocking) -> asio::awaitable<void> {
        co_await blocking.run<int>("nap", [](std::stop_token) {
          std::this_thread::sleep_for(200ms);
          return 0;
        });
      }(blocking));
    }
    run_task(pool, group.join());
    EXPECT_GE(watch.seconds(), c.least_seconds) << c.limit;
    EXPECT_LE(watch.seconds(), c.most_seconds) << c.limit;
    EXPECT_LE(blocking.threads(), c.limit);
  }
}

// A step that would run for a minute unless its token stops it.
int minute_unless_stopped(std::stop_token stop) {
  for (int i = 0; i < 6000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
  return 0;
}

TEST(BlockingPool, JoiningStopsEveryStepRunningOrQueuedAndJoinsEveryThread) {
  asio::thread_pool pool(2);
  const auto pool_threads = [] { return testing::threads_named(async::BlockingPool::thread_name); };
  const std::size_t before = pool_threads();
  std::atomic<int> ended{0};
  {
    // Two threads for five steps: three of them are still queued when the pool is joined.
    async::BlockingPool blocking(2);
    async::TaskGroup group;
    for (int i = 0; i < 5; ++i) {
      std::function<int(std::stop_token)> step = [&ended](std::stop_token stop) {
        const int value = minute_unless_stopped(stop);
        ++ended;
        return value;
      };
      group.spawn(asio::make_strand(pool), [](async::BlockingPool& blocking,
                                              std::function<int(std::stop_token)> step) -> asio::awaitable<void> {
        co_await blocking.run<int>("minute", std::move(step));
      }(blocking, std::move(step)));
    }
    while (blocking.running_steps().size() < 2) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool_threads(), before + 2);
    Stopwatch watch;
    EXPECT_TRUE(blocking.join_until(std::chrono::steady_clock::now() + 2s));
    EXPECT_LT(watch.seconds(), 1.0);
    EXPECT_EQ(ended.load(), 5);
    EXPECT_EQ(pool_threads(), before);
    EXPECT_EQ(blocking.threads(), 0u);
    run_task(pool, group.join());
  }
}

TEST(BlockingPool, JoiningGivesUpAtItsDeadlineAndNamesTheStepsStillRunning) {
  asio::thread_pool pool(2);
  async::BlockingPool blocking;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> started{false};
  blocking.submit("keyring lookup", [released, &started](std::stop_token) {
    started = true;
    released.wait();  // deaf to its token
  });
  blocking.submit("settings save", [](std::stop_token stop) { minute_unless_stopped(stop); });
  while (!started.load() || blocking.running_steps().size() < 2) std::this_thread::sleep_for(5ms);
  Stopwatch watch;
  EXPECT_FALSE(blocking.join_until(std::chrono::steady_clock::now() + 200ms));
  EXPECT_GE(watch.seconds(), 0.19);
  EXPECT_LT(watch.seconds(), 1.0);
  EXPECT_EQ(blocking.running_steps(), std::vector<std::string>{"keyring lookup"});
  release.set_value();
  EXPECT_TRUE(blocking.join_until(std::chrono::steady_clock::now() + 2s));
  EXPECT_TRUE(blocking.running_steps().empty());
}

TEST(BlockingPool, AStopRequestReachesRunningStepsAndThoseSubmittedLater) {
  asio::thread_pool pool(2);
  async::BlockingPool blocking;
  std::function<int(std::stop_token)> running = minute_unless_stopped;
  auto first = asio::co_spawn(asio::make_strand(pool), blocking.run<int>("running", std::move(running)),
                              asio::use_future);
  while (blocking.running_steps().empty()) std::this_thread::sleep_for(5ms);
  Stopwatch watch;
  blocking.request_stop();
  EXPECT_EQ(first.wait_for(2s), std::future_status::ready);
  EXPECT_LT(watch.seconds(), 1.0);
  std::function<bool(std::stop_token)> later = [](std::stop_token stop) { return stop.stop_requested(); };
  auto seen = run_task(pool, blocking.run<bool>("later", std::move(later)));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(*seen);
}

// Opens `file` and reads it whole, as a step that reads one of Steam's files does.
std::size_t read_whole(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size();
}

// A file that never answers holds one thread for its kind of step, however often that kind is
// tried: a try while an abandoned one still hangs is turned away at once, and every other kind
// of work finds threads as before.
TEST(BlockingPool, AStepThatHangsHoldsOneThreadAndOtherWorkGoesOn) {
  asio::thread_pool pool(2);
  testing::TempDir dir;
  async::BlockingPool blocking(4);
  testing::StuckFile library(dir / "libraryfolders.vdf");
  const auto find_game = [&]() -> asio::awaitable<std::optional<tl::expected<std::size_t, std::string>>> {
    std::function<std::size_t(std::stop_token)> step = [file = library.path()](std::stop_token) { return read_whole(file); };
    auto raced = co_await (blocking.run<std::size_t>("find DayZ", std::move(step)) || sleep_for(50ms));
    if (raced.index() == 1) co_return std::nullopt;  // given up: abandoned
    co_return std::get<0>(std::move(raced));
  };
  std::size_t gave_up = 0;
  std::optional<std::string> turned_away;
  for (int pass = 0; pass < 40; ++pass) {
    auto ended = run_task(pool, find_game());
    if (!ended) ++gave_up;
    else if (!*ended) turned_away = ended->error();
  }
  // Only the first try waited out its limit; the later ones were answered at once.
  EXPECT_EQ(gave_up, 1u);
  EXPECT_EQ(turned_away, "find DayZ: an earlier run still has not ended");
  EXPECT_EQ(blocking.running_steps(), std::vector<std::string>{"find DayZ"});

  // Work of every other kind still finds a thread at once, even a burst as large as the pool.
  Stopwatch watch;
  async::TaskGroup group;
  std::atomic<int> saved{0};
  for (int i = 0; i < 4; ++i)
    group.spawn(asio::make_strand(pool), [](async::BlockingPool& blocking, std::atomic<int>& saved) -> asio::awaitable<void> {
      std::function<int(std::stop_token)> step = [](std::stop_token) {
        std::this_thread::sleep_for(100ms);
        return 1;
      };
      auto done = co_await blocking.run<int>("save settings", std::move(step));
      if (done) saved += *done;
    }(blocking, saved));
  const bool in_time = run_task(pool, [&]() -> asio::awaitable<bool> {
    auto r = co_await (group.join() || sleep_for(1s));
    co_return r.index() == 0;
  }());
  EXPECT_TRUE(in_time) << "the other work waited behind the hanging steps";
  EXPECT_EQ(saved.load(), 4);
  EXPECT_LT(watch.seconds(), 1.0);

  // Once the file answers, the hanging step ends and its kind runs again.
  library.release();
  run_task(pool, group.join());
  for (int i = 0; i < 200 && !blocking.running_steps().empty(); ++i) std::this_thread::sleep_for(10ms);
  auto again = run_task(pool, find_game());
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, 0u);
}

}  // namespace
}  // namespace kelo
