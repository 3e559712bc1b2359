#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/coordinator.hpp"
#include "runtime/launcher_update.hpp"
#include "runtime/loops.hpp"
#include "runtime/played_loop.hpp"
#include "runtime/tick_loop.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

bool resting(const CoordinatorState& state) { return state.game_running && !state.window_focused; }

namespace {

using Loop = asio::awaitable<void> (*)(std::shared_ptr<Coordinator>);

struct NamedLoop {
  const char* name;
  Loop loop;
};

// In this order the first sweep starts them.
constexpr NamedLoop loop_order[] = {{"tick", run_tick_loop},         {"servers", run_servers_loop},
                                    {"steam", run_steam_loop},       {"catalog", run_catalog_loop},
                                    {"update", launcher_update_loop}, {"news", run_news_loop},
                                    {"weather", run_weather_loop},   {"admission", run_admission_loop},
                                    {"played", played_loop}};

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> runner_task(std::shared_ptr<Coordinator> coordinator) {
  auto run = coordinator->run();
  co_await std::move(run);
}

}  // namespace

// Every loop runs on the strand that owns the state, so no two of them ever run at the same time
// and a wake-up of any loop is served in the order it came; blocking work leaves the strand for
// the pool.
asio::awaitable<void> Coordinator::run() {
  auto self = shared_from_this();
  const asio::any_io_executor strand = executor();
  async::TaskGroup loops;
  {
    std::lock_guard lock(running_mutex_);
    for (const auto& named : loop_order) running_.emplace_back(named.name);
  }
  for (const auto& named : loop_order) loops.spawn(strand, run_named(self, named.name, named.loop(self)));
  co_await loops.join();
  // Nobody is left to read the answer of a page command, and some wait on things outside (Steam
  // closing, a prompt): they end now, on this strand.
  commands.close();
  auto commands_done = run_named(self, "commands", commands.join());
  co_await std::move(commands_done);
  auto jobs_done = run_named(self, "jobs", end_jobs(self));
  co_await std::move(jobs_done);
}

asio::awaitable<void> Coordinator::end_jobs(std::shared_ptr<Coordinator> self) {
  // A job ends on the stop signal by itself, with its last lines; one still running after a
  // moment is ended as the commands were.
  auto first = co_await (self->jobs.join() || sleep_for(kJobsGrace));
  if (first.index() == 1) self->jobs.close();
  co_await self->jobs.join();
}

asio::awaitable<void> Coordinator::run_named(std::shared_ptr<Coordinator> self, std::string name,
                                             asio::awaitable<void> loop) {
  // Also when the loop ends by an exception.
  struct Ended {
    Coordinator& c;
    const std::string& name;
    ~Ended() {
      std::lock_guard lock(c.running_mutex_);
      std::erase(c.running_, name);
    }
  };
  {
    std::lock_guard lock(self->running_mutex_);
    if (std::find(self->running_.begin(), self->running_.end(), name) == self->running_.end())
      self->running_.push_back(name);
  }
  const Ended ended{*self, name};
  co_await std::move(loop);
}

std::vector<std::string> Coordinator::running_loops() const {
  std::lock_guard lock(running_mutex_);
  return running_;
}

std::future<void> coordinator_runner(std::shared_ptr<Coordinator> coordinator) {
  const asio::any_io_executor strand = coordinator->executor();
  return asio::co_spawn(strand, runner_task(std::move(coordinator)), asio::use_future);
}

asio::awaitable<void> launcher_update_loop(std::shared_ptr<Coordinator> c) {
  auto loop = launcher_update_loop_with(std::move(c), update_turn_cap);
  co_await std::move(loop);
}

}  // namespace kelo
