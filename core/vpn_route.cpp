/*
 * Decides from a routing table snapshot which host route, if any, would carry one server's traffic
 * past a tunnel; it only computes a plan and changes no routes. plan_vpn_bypass picks the best
 * default route over a direct adapter, then weighs it against an existing direct host route or,
 * without one, against the interface chosen for the server. The log forms turn hops and changes
 * into text.
 */
#include "core/vpn_route.hpp"

#include <fmt/format.h>

namespace kelo {

namespace {

// An interface missing from the adapter list is not direct, and server_route_in_tunnel does not
// count it as a tunnel either.
bool direct_adapter(const RouteTable& t, std::uint32_t if_index) {
  for (const auto& [index, tunnel] : t.adapters)
    if (index == if_index) return !tunnel;
  return false;
}

Hop hop_of(const Route& r) {
  // An all-zero gateway becomes an empty optional, so on-link hops compare equal and log as
  // "None".
  const bool on_link = r.gateway == Ipv4{};
  return Hop{r.if_index, on_link ? std::nullopt : std::optional<Ipv4>(r.gateway)};
}

const Route* direct_host_route(const RouteTable& t, const Ipv4& ip) {
  for (const auto& r : t.routes)
    if (r.prefix_len == 32 && r.destination == ip && direct_adapter(t, r.if_index)) return &r;
  return nullptr;
}

}  // namespace

std::string ipv4_text(const Ipv4& a) { return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]); }

std::string hop_log_form(const Hop& hop) {
  return fmt::format("Hop {{ if_index: {}, gateway: {} }}", hop.if_index,
                     hop.gateway ? fmt::format("Some({})", ipv4_text(*hop.gateway)) : std::string("None"));
}

std::string route_change_log_form(const RouteChange& c) {
  switch (c.kind) {
    case RouteChange::Kind::Add: return fmt::format("Add {{ to: {}, hop: {} }}", ipv4_text(c.to), hop_log_form(c.hop));
    case RouteChange::Kind::Delete:
      return fmt::format("Delete {{ to: {}, hop: {} }}", ipv4_text(c.to), hop_log_form(c.hop));
    case RouteChange::Kind::Replace:
      return fmt::format("Replace {{ old: {}, new: {} }}", hop_log_form(c.old_hop), hop_log_form(c.new_hop));
  }
  return {};
}

std::optional<Hop> find_host_route(const RouteTable& t, const Ipv4& ip) {
  if (const Route* r = direct_host_route(t, ip)) return hop_of(*r);
  return std::nullopt;
}

bool server_route_in_tunnel(const RouteTable& t) {
  if (!t.server_route_if) return false;
  for (const auto& [index, tunnel] : t.adapters)
    if (index == *t.server_route_if && tunnel) return true;
  return false;
}

RoutePlan plan_vpn_bypass(const RouteTable& t, const Ipv4& ip) {
  const Route* best = nullptr;
  for (const auto& r : t.routes) {
    if (r.prefix_len != 0 || r.destination != Ipv4{} || !direct_adapter(t, r.if_index)) continue;
    // The lowest metric wins, and equal metrics go to the lower interface index, so the order of
    // the table does not sway the choice between interfaces.
    if (best == nullptr || r.metric < best->metric || (r.metric == best->metric && r.if_index < best->if_index))
      best = &r;
  }
  RoutePlan plan;
  plan.to = ip;
  // An existing host route is judged before asking about the tunnel: one whose interface or
  // gateway differs from the best default route is replaced even when the server's route is
  // outside a tunnel.
  if (const Route* host = direct_host_route(t, ip)) {
    if (best == nullptr) {
      plan.kind = RoutePlan::Kind::NoDirectPath;
    } else if (host->if_index == best->if_index && hop_of(*host).gateway == hop_of(*best).gateway) {
      plan.kind = RoutePlan::Kind::NotNeeded;
    } else {
      plan.kind = RoutePlan::Kind::Replace;
      plan.old_hop = hop_of(*host);
      plan.hop = hop_of(*best);
    }
    return plan;
  }
  if (!server_route_in_tunnel(t)) {
    // Traffic that does not enter a tunnel needs no bypass, even if no direct default route
    // exists.
    plan.kind = RoutePlan::Kind::NotNeeded;
  } else if (best == nullptr) {
    plan.kind = RoutePlan::Kind::NoDirectPath;
  } else {
    plan.kind = RoutePlan::Kind::Add;
    plan.hop = hop_of(*best);
  }
  return plan;
}

}  // namespace kelo
