#include "runtime/stop_signal.hpp"

namespace kelo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

StopSignal::StopSignal() : cell_(std::make_shared<async::LatestValue<bool>>(false)) {}

void StopSignal::fire() const {
  // Firing again changes nothing a waiter can see.
  cell_->modify([](bool& fired) {
    if (fired) return false;
    fired = true;
    return true;
  });
}

bool StopSignal::fired() const { return cell_->get(); }

asio::awaitable<void> StopSignal::wait() const {
  auto cell = cell_;  // the wait keeps the signal alive
  auto receiver = cell->subscribe();
  while (!receiver.borrow_and_update()) co_await receiver.changed();
}

asio::awaitable<void> wait_stop(const StopSignal& stop) { return stop.wait(); }

unsigned random_start(unsigned n) {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<unsigned>(0, n - 1)(generator);
}

std::optional<unsigned> pick_ready(const bool* ready, unsigned n, unsigned start) {
  for (unsigned i = 0; i < n; ++i) {
    const unsigned branch = (start + i) % n;
    if (ready[branch]) return branch;
  }
  return std::nullopt;
}

namespace {

asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> take_wake(async::Notifier& wake, std::shared_ptr<bool> woken) {
  co_await wake.wait();
  *woken = true;
}

}  // namespace

asio::awaitable<WaitOutcome> wait_interval_or_wake(const StopSignal& stop, Duration interval,
                                                   async::Notifier& wake) {
  const auto deadline = std::chrono::steady_clock::now() + interval;
  auto woken = std::make_shared<bool>(false);
  auto race = stop.wait() || sleep_until(deadline) || take_wake(wake, woken);
  co_await std::move(race);
  // Several branches can be ready when the wait wakes; the start among them is random.
  const bool ready[3] = {stop.fired(), std::chrono::steady_clock::now() >= deadline, *woken};
  const unsigned chosen = pick_ready(ready, 3, random_start(3)).value_or(1);
  // A wake-up taken but not chosen is put back, so it ends the next wait instead.
  if (*woken && chosen != 2) wake.notify();
  co_return chosen == 0 ? WaitOutcome::Stopped : chosen == 1 ? WaitOutcome::Elapsed : WaitOutcome::Woken;
}

asio::awaitable<WaitOutcome> wait_sleep_or_stop(const StopSignal& stop, Duration pause, bool sleep_first) {
  const auto deadline = std::chrono::steady_clock::now() + pause;
  auto race = stop.wait() || sleep_until(deadline);
  co_await std::move(race);
  const bool stopped = stop.fired();
  const bool elapsed = std::chrono::steady_clock::now() >= deadline;
  // The cyclic order is stop, sleep (or sleep, stop); the start among them is random.
  const bool ready[2] = {sleep_first ? elapsed : stopped, sleep_first ? stopped : elapsed};
  const unsigned chosen = pick_ready(ready, 2, random_start(2)).value_or(sleep_first ? 0 : 1);
  const bool is_stop = sleep_first ? chosen == 1 : chosen == 0;
  co_return is_stop ? WaitOutcome::Stopped : WaitOutcome::Elapsed;
}

}  // namespace kelo
