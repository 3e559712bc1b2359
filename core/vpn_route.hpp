// The routing model of the VPN bypass: a snapshot of the IPv4 routing table for one server, the
// host route that sends the server's traffic past a tunnel, and the plan that puts it in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelo {

using Ipv4 = std::array<std::uint8_t, 4>;

struct Route {
  Ipv4 destination{};
  std::uint8_t prefix_len = 0;  // 0 with 0.0.0.0: a default route; 32: a host route
  std::uint32_t if_index = 0;
  Ipv4 gateway{};  // 0.0.0.0: on-link
  std::uint32_t metric = 0;
  friend bool operator==(const Route&, const Route&) = default;
};

struct RouteTable {
  std::vector<Route> routes;
  std::vector<std::pair<std::uint32_t, bool>> adapters;  // (if_index, tunnel); others are unusable
  std::optional<std::uint32_t> server_route_if;          // the interface the system would choose
};

struct Hop {
  std::uint32_t if_index = 0;
  std::optional<Ipv4> gateway;  // none: on-link
  friend bool operator==(const Hop&, const Hop&) = default;
};

struct RouteChange {
  enum class Kind : std::uint8_t { Add, Delete, Replace };
  Kind kind = Kind::Add;
  Ipv4 to{};     // Add, Delete
  Hop hop;       // Add, Delete
  Hop old_hop;   // Replace
  Hop new_hop;   // Replace
  friend bool operator==(const RouteChange&, const RouteChange&) = default;
};

struct RoutePlan {
  enum class Kind : std::uint8_t { Replace, Add, NotNeeded, NoDirectPath };
  Kind kind = Kind::NotNeeded;
  Hop old_hop;  // Replace
  Hop hop;      // Add: the hop; Replace: the new hop
  Ipv4 to{};
  friend bool operator==(const RoutePlan&, const RoutePlan&) = default;
};

std::string ipv4_text(const Ipv4& address);
// "Hop { if_index: 3, gateway: Some(192.168.1.1) }"
std::string hop_log_form(const Hop& hop);
// "Add { to: 203.0.113.5, hop: Hop { ... } }", "Replace { old: Hop { ... }, new: Hop { ... } }"
std::string route_change_log_form(const RouteChange& change);

// The first host route to `ip` over a listed adapter that is not a tunnel.
std::optional<Hop> find_host_route(const RouteTable& table, const Ipv4& ip);
bool server_route_in_tunnel(const RouteTable& table);
RoutePlan plan_vpn_bypass(const RouteTable& table, const Ipv4& ip);

}  // namespace kelo
