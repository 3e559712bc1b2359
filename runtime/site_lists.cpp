// The servers the signed-in player is staff on, as the site lists them; asked with the player's
// key, and the player is signed out when the site refuses it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "core/played_staff.hpp"
#include "core/signin_session.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/loops.hpp"
#include "runtime/site_account.hpp"
#include "runtime/site_lists.hpp"
#include "runtime/stop_signal.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

asio::awaitable<void> refresh_staff(std::shared_ptr<Coordinator> coordinator) {
  if (!coordinator->config.site_base) co_return;
  const MonotonicTime now = coordinator->monotonic_now();
  StaffState& staff = coordinator->state().staff_state;
  const std::optional<KeyCopy> taken = current_key(coordinator->state().sign_in);
  if (!taken) {
    staff = StaffState{};
    co_return;
  }
  if (staff.generation != taken->generation) staff = StaffState{std::nullopt, taken->generation, now, false};
  if (!staff.due || now < *staff.due) co_return;
  staff.due.reset();  // in flight: a second job started meanwhile ends here

  auto call = site_call(coordinator, site_list_request(staff_url(*coordinator->config.site_base), taken->key),
                        site_request_limit);
  const auto answer = co_await std::move(call);
  auto list = read_site_list<StaffList>(answer, read_staff_answer);
  if (!list && !list.error()) {
    auto rejected = sign_out_rejected_key(coordinator, taken->generation);
    co_await std::move(rejected);
    co_return;
  }
  const auto& timing = coordinator->config.timing;
  if (staff.generation != taken->generation) co_return;
  const bool had_list = staff.list.has_value();
  bool already_logged = true;
  if (list) {
    staff.list = std::move(*list);
    staff.failure_logged = false;
    staff.due = later(coordinator->monotonic_now(), timing.account_every);
  } else {
    staff.list.reset();
    staff.due = later(coordinator->monotonic_now(), timing.account_retry);
    already_logged = std::exchange(staff.failure_logged, true);
  }
  if (list || had_list) coordinator->publish();
  if (!list && !already_logged)
    coordinator->log(fmt::format("kelo staff: the site did not answer ({}); asking again later",
                                 fetch_failure_text(*list.error())));
}

}  // namespace kelo
