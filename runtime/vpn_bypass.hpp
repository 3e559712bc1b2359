// The VPN bypass as far as this build carries it: the route work is switched off when the program
// is built, so the routing table is never read and no route is ever changed; the outcome of the
// last attempt is recorded for the interface.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/job_records.hpp"
#include "core/vpn_route.hpp"

namespace kelo {

class Coordinator;

inline constexpr bool vpn_routes_switched_on = false;

// The IPv4 routing table for one target; none in this build.
std::optional<RouteTable> read_route_table(const Ipv4& target);

// Stores the launcher's VPN-bypass state, logs "vpn bypass: {text}" and publishes.
void record_vpn_bypass(Coordinator& c, std::optional<VpnBypassState> state, std::string_view text);

}  // namespace kelo
