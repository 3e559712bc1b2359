#include "runtime/tick_loop.hpp"

#include <memory>
#include <utility>

#include "runtime/coordinator.hpp"
#include "runtime/loops.hpp"
#include "runtime/stop_signal.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

asio::awaitable<void> run_tick_loop(std::shared_ptr<Coordinator> coordinator) {
  TickBody tick = [coordinator]() { return readiness_tick(coordinator); };
  auto loop = run_tick_loop_with(std::move(coordinator), std::move(tick));
  co_await std::move(loop);
}

asio::awaitable<void> run_tick_loop_with(std::shared_ptr<Coordinator> coordinator, TickBody tick) {
  const TimingConfig& timing = coordinator->config.timing;
  for (;;) {
    co_await tick();
    const bool rest = resting(coordinator->state());
    auto wait = wait_interval_or_wake(coordinator->stop, rest ? timing.tick_every_resting : timing.tick_every,
                                      coordinator->wakes(LoopId::Tick));
    if (co_await std::move(wait) == WaitOutcome::Stopped) co_return;
  }
}

}  // namespace kelo
