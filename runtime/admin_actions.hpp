// Administrator actions: changes to the system itself (a route past a VPN, the hosts-file relay
// lines, the checkup's fixes). At most one runs at a time in the whole process. This system asks
// for no administrator rights: each operation answers that it is not available here, and no
// privilege helper is ever started.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "core/admin_outcome.hpp"
#include "core/vpn_route.hpp"
#include "runtime/commands.hpp"
#include "runtime/stop_signal.hpp"

namespace kelo {

class RuntimeContext;

// The relay address to point BattlEye's content host at, or none to take the lines away.
struct HostsRelayWrite {
  std::optional<std::string> relay;
};

using AdminOperation = std::variant<RouteChange, HostsRelayWrite, Fix>;

// The three operations, blocking. Each is handed the coordinator's stop signal so that an
// implementation could give up when the launcher exits.
tl::expected<AdminOutcome, std::string> change_route(const RouteChange& change, const StopSignal& stop);
tl::expected<AdminOutcome, std::string> write_hosts_relay(const std::optional<std::string>& relay,
                                                          const StopSignal& stop);
tl::expected<AdminOutcome, std::string> apply_fix(Fix fix, const StopSignal& stop);

// Takes the process-wide slot (refused at once with "another administrator action is still in
// progress" while it is held) and runs the operation.
boost::asio::awaitable<AdminOutcome> run_admin_action(std::shared_ptr<RuntimeContext> c, AdminOperation operation);

// Runs the operation for a caller that already holds the slot. The operation frees the slot when
// it ends, even when its caller has stopped waiting, except after Unfinished: then it stays taken
// for the rest of the process.
boost::asio::awaitable<AdminOutcome> run_held_admin_action(std::shared_ptr<RuntimeContext> c, AdminOperation operation);

// As `run_held_admin_action`, but the slot stays taken: the caller frees it (`free_admin_slot_after`)
// once it has handled the outcome, so that no other administrator action starts before that.
boost::asio::awaitable<AdminOutcome> run_admin_action_keeping_slot(std::shared_ptr<RuntimeContext> c,
                                                                   AdminOperation operation);
// Frees the slot after an operation run with `run_admin_action_keeping_slot`; after Unfinished it
// stays taken for the rest of the process.
void free_admin_slot_after(const AdminOutcome& outcome);

}  // namespace kelo
