#include "runtime/shutdown.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "runtime/command_handlers.hpp"
#include "runtime/command_table.hpp"
#include "runtime/loops.hpp"
#include "runtime/tick_loop.hpp"
#include "runtime/retry.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/thread_count.hpp"

namespace kelo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A loop whose every pass runs one blocking step under the step policy (10 s), as the readiness
// tick does, on the coordinator's strand; the task's future stands for the coordinator's loops.
std::future<void> loop_running(const std::shared_ptr<Coordinator>& c,
                               BlockingStep<Nothing> step) {
  TickBody tick = [c, step]() -> asio::awaitable<void> {
    auto run = run_blocking_step<Nothing>(c->step_runner(), policy::STEP, "slow read", step);
    co_await std::move(run);
  };
  return asio::co_spawn(c->executor(), run_tick_loop_with(c, std::move(tick)), asio::use_future);
}

std::size_t pool_threads() { return testing::threads_named(async::BlockingPool::thread_name); }

TEST(ShutDown, AStepThatEndsOnlyAtItsStopTokenEndsTheExitWithinTheBoundAndEveryThreadIsJoined) {
  const std::size_t before = pool_threads();
  testing::CoordinatorHarness h;
  auto c = h.start();
  std::atomic<bool> started{false};
  auto loops = loop_running(c, [&started](const Platform&, std::stop_token stop) -> tl::expected<Nothing, std::string> {
    started = true;
    for (int i = 0; i < 6000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
    return Nothing{};
  });
  while (!started.load()) std::this_thread::sleep_for(5ms);
  testing::Stopwatch watch;
  const ExitLeftovers left = shut_down(*c, loops, h.threads.pool, {}, std::chrono::steady_clock::now() + kExitBound);
  EXPECT_TRUE(left.empty());
  // Far below the step's own 10 s limit: the stop reached the step.
  EXPECT_LT(watch.seconds(), 1.0);
  EXPECT_EQ(loops.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(pool_threads(), before);
  EXPECT_EQ(c->pool().threads(), 0u);
}

TEST(ShutDown, TheModulesEndWhileTheRuntimeStillRuns) {
  testing::CoordinatorHarness h;
  auto c = h.start();
  auto loops = loop_running(c, [](const Platform&, std::stop_token) -> tl::expected<Nothing, std::string> {
    return Nothing{};
  });
  bool ran_on_runtime = false;
  const auto module_exit = [&] {
    // As the voice room's leave does: a task on the runtime, waited for.
    auto done = asio::co_spawn(asio::make_strand(h.threads.pool), []() -> asio::awaitable<void> { co_return; }(),
                               asio::use_future);
    ran_on_runtime = done.wait_for(2s) == std::future_status::ready;
  };
  EXPECT_TRUE(shut_down(*c, loops, h.threads.pool, module_exit, std::chrono::steady_clock::now() + kExitBound).empty());
  EXPECT_TRUE(ran_on_runtime);
}

TEST(ShutDown, AStepDeafToItsTokenIsNamedInTheLogWhenTheBoundRunsOut) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the exit gives up on the loop on purpose and the program would end here; its task is "
                  "left behind, which the leak check counts (the ci and ThreadSanitizer builds run it)";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the exit gives up on the loop on purpose and the program would end here; its task is "
                  "left behind, which the leak check counts (the ci and ThreadSanitizer builds run it)";
#endif
#endif
  testing::CoordinatorHarness h;
  auto c = h.start();
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> started{false};
  auto loops = loop_running(c, [&started, released](const Platform&, std::stop_token) -> tl::expected<Nothing, std::string> {
    started = true;
    released.wait();
    return Nothing{};
  });
  while (!started.load()) std::this_thread::sleep_for(5ms);
  testing::Stopwatch watch;
  const ExitLeftovers left = shut_down(*c, loops, h.threads.pool, {}, std::chrono::steady_clock::now() + 300ms);
  EXPECT_GE(watch.seconds(), 0.29);
  EXPECT_LT(watch.seconds(), 2.0);
  EXPECT_EQ(left.steps, std::vector<std::string>{"slow read"});
  const std::string log = h.wait_for_log("exit: still running after");
  EXPECT_NE(log.find("blocking steps [slow read]"), std::string::npos) << log;
  release.set_value();
}

// A mark in the state that a task raises and a local of its frame lowers, as a re-download marks
// the mod it removes: lowering it off the strand would end the program.
struct Mark {
  std::shared_ptr<Coordinator> c;
  std::atomic<int>& lowered;
  ~Mark() {
    c->state().mods.removing = false;
    ++lowered;
  }
};

asio::awaitable<void> sleep_a_minute() {
  asio::steady_timer timer(co_await asio::this_coro::executor, 60s);
  co_await timer.async_wait(asio::use_awaitable);
}

// A command that waits on something outside for a minute and never looks at the stop (as a
// re-download waits for Steam to close), and a job that does the same: the exit ends both on the
// strand, within its bound, and the command's caller hears an answer.
TEST(ShutDown, ACommandAndAJobDeafToTheStopEndOnTheStrandWithinTheBound) {
  testing::CoordinatorHarness h;
  auto c = h.start();
  auto loops = coordinator_runner(c);
  std::atomic<int> lowered{0};
  std::promise<CommandReply> answer;
  spawn_command(c,
                [](std::shared_ptr<Coordinator> c, std::atomic<int>& lowered) -> CommandTask {
                  c->state().mods.removing = true;
                  Mark mark{c, lowered};
                  co_await sleep_a_minute();
                  co_return nlohmann::json(nullptr);
                }(c, lowered),
                [&answer](CommandReply reply) { answer.set_value(std::move(reply)); });
  testing::in_strand(c, [&] {
    c->jobs.spawn(c->executor(), [](std::shared_ptr<Coordinator> c, std::atomic<int>& lowered) -> asio::awaitable<void> {
      Mark mark{c, lowered};
      co_await sleep_a_minute();
    }(c, lowered));
  });
  EXPECT_TRUE(testing::on_strand(c, [](CoordinatorState& s) { return s.mods.removing; }));

  testing::Stopwatch watch;
  const ExitLeftovers left = shut_down(*c, loops, h.threads.pool, {}, std::chrono::steady_clock::now() + kExitBound);
  EXPECT_TRUE(left.empty()) << fmt::format("{} / {}", fmt::join(left.loops, ","), fmt::join(left.steps, ","));
  EXPECT_LT(watch.seconds(), std::chrono::duration<double>(kExitBound).count());
  EXPECT_EQ(lowered.load(), 2);
  auto reply = answer.get_future();
  ASSERT_EQ(reply.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(reply.get().ok);

  // A command that comes after the exit is turned away at once.
  std::optional<CommandReply> late;
  spawn_command(c, []() -> CommandTask { co_return nlohmann::json(nullptr); }(),
                [&late](CommandReply reply) { late = std::move(reply); });
  ASSERT_TRUE(late);
  EXPECT_EQ(late->json, R"("the launcher is closing")");
}

}  // namespace
}  // namespace kelo
