#include "runtime/admin_actions.hpp"

#include "runtime/coordinator_state.hpp"
#include "runtime/pool_step.hpp"
#include "runtime/runtime_context.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

tl::expected<AdminOutcome, std::string> change_route(const RouteChange&, const StopSignal&) {
  return AdminOutcome::failed(std::string(admin_not_on_this_system));
}

tl::expected<AdminOutcome, std::string> write_hosts_relay(const std::optional<std::string>&, const StopSignal&) {
  return AdminOutcome::failed(std::string(admin_not_on_this_system));
}

tl::expected<AdminOutcome, std::string> apply_fix(Fix, const StopSignal&) {
  return AdminOutcome::failed(std::string(admin_not_on_this_system));
}

namespace {

AdminOutcome perform(const AdminOperation& operation, const StopSignal& stop) {
  tl::expected<AdminOutcome, std::string> result = std::visit(
      [&](const auto& op) -> tl::expected<AdminOutcome, std::string> {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, RouteChange>) return change_route(op, stop);
        else if constexpr (std::is_same_v<Op, HostsRelayWrite>) return write_hosts_relay(op.relay, stop);
        else return apply_fix(op, stop);
      },
      operation);
  if (!result) return AdminOutcome::failed(std::move(result.error()));
  return std::move(*result);
}

}  // namespace

void free_admin_slot_after(const AdminOutcome& outcome) {
  // An operation that did not finish may have left the system half changed: nothing more is
  // tried in this process.
  if (outcome.kind != AdminOutcome::Kind::Unfinished) release_admin_slot();
}

namespace {

asio::awaitable<AdminOutcome> run_holding_slot(std::shared_ptr<RuntimeContext> c, AdminOperation operation,
                                               bool free_at_end) {
  std::function<AdminOutcome(std::stop_token)> work = [operation = std::move(operation), stop = c->stop,
                                                       free_at_end](std::stop_token) {
    AdminOutcome outcome;
    try {
      outcome = perform(operation, stop);
    } catch (...) {
      if (free_at_end) release_admin_slot();
      throw;
    }
    if (free_at_end) free_admin_slot_after(outcome);
    return outcome;
  };
  // No operation here puts a prompt before the player (this system asks for no administrator
  // rights), so nothing in it waits for the player: the step limit bounds it as it bounds every
  // other step. An operation still running past it may have changed the system half way, so it
  // counts as unfinished (and the slot stays taken; see `free_admin_slot_after`).
  auto run = run_pool_step<AdminOutcome>(c->pool(), "administrator action", std::move(work));
  auto result = co_await std::move(run);
  if (!result && result.error() == step_timed_out) co_return AdminOutcome::unfinished(std::move(result.error()));
  if (!result) co_return AdminOutcome::failed(std::move(result.error()));
  co_return std::move(*result);
}

}  // namespace

asio::awaitable<AdminOutcome> run_held_admin_action(std::shared_ptr<RuntimeContext> c, AdminOperation operation) {
  auto run = run_holding_slot(std::move(c), std::move(operation), true);
  co_return co_await std::move(run);
}

asio::awaitable<AdminOutcome> run_admin_action_keeping_slot(std::shared_ptr<RuntimeContext> c,
                                                            AdminOperation operation) {
  auto run = run_holding_slot(std::move(c), std::move(operation), false);
  co_return co_await std::move(run);
}

asio::awaitable<AdminOutcome> run_admin_action(std::shared_ptr<RuntimeContext> c, AdminOperation operation) {
  if (!take_admin_slot()) co_return AdminOutcome::failed(std::string(admin_action_busy));
  auto run = run_held_admin_action(std::move(c), std::move(operation));
  co_return co_await std::move(run);
}

}  // namespace kelo
