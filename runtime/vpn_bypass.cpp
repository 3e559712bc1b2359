/*
 * Answers a request for the routing table with none, and stores a bypass outcome in the
 * coordinator's state before logging and publishing it.
 */
#include "runtime/vpn_bypass.hpp"

#include <fmt/format.h>

#include "runtime/coordinator.hpp"

namespace kelo {

std::optional<RouteTable> read_route_table(const Ipv4&) {
  // Turning the switch on stops the build here, so a build with route work cannot go on reporting
  // no table.
  static_assert(!vpn_routes_switched_on, "this build reads no routing table");
  return std::nullopt;
}

void record_vpn_bypass(Coordinator& c, std::optional<VpnBypassState> state, std::string_view text) {
  {
    CoordinatorState& s = c.state();
    s.vpn_bypass = state;
  }
  c.log(fmt::format("vpn bypass: {}", text));
  c.publish();
}

}  // namespace kelo
