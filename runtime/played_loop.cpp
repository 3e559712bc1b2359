#include "runtime/played_loop.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "core/played_staff.hpp"
#include "core/signin_session.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/site_account.hpp"
#include "runtime/site_lists.hpp"
#include "runtime/stop_signal.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

namespace {

// With nothing to do, the played-time loop looks again after this long (or when woken).
constexpr Duration played_idle = std::chrono::hours(1);

// The key to ask the site for the played times with now, the ask then noted as made; none when
// no ask is due, with `wait` cut to when one may be.
std::optional<KeyCopy> take_played_ask(CoordinatorState& s, MonotonicTime now, const TimingConfig& timing,
                                       Duration& wait) {
  auto& played = s.played_state;
  if (s.game_running || launch_under_way(s) || !s.game_state_known) {
    // While a launch runs, look again after the gap: a launch that started no game is
    // over without a session end to force the ask.
    if (launch_under_way(s) && !s.game_running) wait = std::chrono::duration_cast<Duration>(timing.played_every);
    return std::nullopt;
  }
  auto key = current_key(s.sign_in);
  if (!key) {
    played.due = false;
    played.retry_at.reset();
    return std::nullopt;
  }
  const bool retry_reached = played.retry_at && now >= *played.retry_at;
  if (!played.due && !retry_reached) {
    if (played.retry_at) wait = *played.retry_at - now;
    return std::nullopt;
  }
  if (played.last_asked) {
    const MonotonicTime allowed = later(*played.last_asked, timing.played_every);
    if (now < allowed) {
      wait = allowed - now;
      return std::nullopt;
    }
  }
  played.due = false;
  played.retry_at.reset();
  played.last_asked = now;
  return key;
}

}  // namespace

asio::awaitable<void> played_loop(std::shared_ptr<Coordinator> coordinator) {
  if (!coordinator->config.site_base) co_return;
  const std::string url = played_url(*coordinator->config.site_base);
  const auto& timing = coordinator->config.timing;
  for (;;) {
    const MonotonicTime now = coordinator->monotonic_now();
    Duration wait = played_idle;
    const std::optional<KeyCopy> asked = take_played_ask(coordinator->state(), now, timing, wait);

    if (!asked) {
      auto waiting = wait_interval_or_wake(coordinator->stop, wait, coordinator->wakes(LoopId::Played));
      if (co_await std::move(waiting) == WaitOutcome::Stopped) co_return;
      continue;
    }

    auto call = site_call(coordinator, site_list_request(url, asked->key), site_request_limit);
    const auto answer = co_await std::move(call);
    if (coordinator->stop.fired()) co_return;
    auto list = read_site_list<PlayedList>(answer, read_played_answer);
    if (!list && !list.error()) {
      auto rejected = sign_out_rejected_key(coordinator, asked->generation);
      co_await std::move(rejected);
      continue;
    }
    if (coordinator->state().sign_in.generation != asked->generation) continue;
    auto& played = coordinator->state().played_state;
    bool already_logged = true;
    if (list) {
      played.values = std::move(*list);
      played.values_generation = asked->generation;
      played.fetched_at = coordinator->monotonic_now();
      played.failure_logged = false;
    } else {
      played.values.reset();
      played.retry_at = later(coordinator->monotonic_now(), timing.played_retry);
      already_logged = std::exchange(played.failure_logged, true);
    }
    coordinator->publish();
    if (!list && !already_logged)
      coordinator->log(fmt::format("time in the game: the site did not answer ({}); asking again later",
                                   fetch_failure_text(*list.error())));
  }
}

}  // namespace kelo
