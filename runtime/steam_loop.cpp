#include <boost/asio/strand.hpp>

#include "runtime/coordinator.hpp"
#include "runtime/loops.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

namespace {

// The pass does not wait for the account jobs; the coordinator joins them when it stops.
void start_job(const std::shared_ptr<Coordinator>& coordinator,
               asio::awaitable<void> (*job)(std::shared_ptr<Coordinator>)) {
  coordinator->jobs.spawn(coordinator->executor(), job(coordinator));
}

// The account signed in to the local Steam client: none when Steam is not installed or nobody is
// signed in; no answer at all when a step failed, so that a file caught mid-write does not clear
// the account.
asio::awaitable<std::optional<std::optional<SteamAccount>>> read_local_account(std::shared_ptr<Coordinator> coordinator) {
  using Answer = std::optional<std::optional<SteamAccount>>;
  const StepRunner runner = coordinator->step_runner();
  auto locate = run_blocking_step(runner, policy::STEP, "find Steam", step::locate_steam());
  auto located = co_await std::move(locate);
  if (located.end != RunEnd::Done) co_return Answer{};
  if (!*located.value) co_return Answer(std::optional<SteamAccount>{});
  auto read = run_blocking_step(runner, policy::STEP, "read the Steam account", step::read_steam_account(**located.value));
  auto account = co_await std::move(read);
  if (account.end != RunEnd::Done) co_return Answer{};
  co_return Answer(std::move(*account.value));
}

}  // namespace

asio::awaitable<bool> steam_pass(std::shared_ptr<Coordinator> coordinator) {
  if (resting(coordinator->state())) co_return false;
  auto read = read_local_account(coordinator);
  auto next = co_await std::move(read);
  if (next) {
    auto& account = coordinator->state().local_steam_account;
    const bool changed = account != *next;
    account = std::move(*next);
    if (changed) coordinator->publish();
  }
  start_job(coordinator, confirm_account);
  start_job(coordinator, refresh_staff);
  co_return true;
}

asio::awaitable<void> run_steam_loop(std::shared_ptr<Coordinator> coordinator) {
  for (;;) {
    auto pass = steam_pass(coordinator);
    co_await std::move(pass);
    auto wait = wait_interval_or_wake(coordinator->stop, coordinator->config.timing.steam_every, coordinator->wakes(LoopId::Steam));
    if (co_await std::move(wait) == WaitOutcome::Stopped) co_return;
  }
}

}  // namespace kelo
