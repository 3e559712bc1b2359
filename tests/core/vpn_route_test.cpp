/*
 * Checks how a direct path to one server is planned when a VPN tunnel may carry its traffic. Small
 * builders make route tables and expected plans; plan_vpn_bypass turns a table into a plan, which
 * is compared as a whole. The later tests cover the host route lookup and the exact log text of
 * hops, changes and outcomes.
 */
#include "core/vpn_route.hpp"

#include <gtest/gtest.h>

#include "core/admin_outcome.hpp"

namespace kelo {
namespace {

const Ipv4 server{203, 0, 113, 5};
// As a destination with prefix 0 this covers every address. As a gateway it means that there is
// none, so the resulting Hop holds nullopt.
const Ipv4 any{0, 0, 0, 0};
const Ipv4 home_gw{192, 168, 1, 1};
const Ipv4 other_gw{192, 168, 1, 254};
const Ipv4 vpn_gw{10, 8, 0, 1};

Route default_route(std::uint32_t if_index, Ipv4 gateway, std::uint32_t metric) {
  return Route{any, 0, if_index, gateway, metric};
}
// Prefix 32 matches the server's address alone.
Route host_route(std::uint32_t if_index, Ipv4 gateway) { return Route{server, 32, if_index, gateway, 0}; }

// eth0 = 2, wlan0 = 3, tun0 = 7 (a tunnel), 9 is not listed.
RouteTable table(std::vector<Route> routes, std::optional<std::uint32_t> server_if) {
  // server_if is the interface that the route to the server uses now, or nothing if unknown.
  return RouteTable{std::move(routes), {{2, false}, {3, false}, {7, true}}, server_if};
}

RoutePlan replace(Hop old_hop, Hop new_hop) { return RoutePlan{RoutePlan::Kind::Replace, old_hop, new_hop, server}; }
RoutePlan add(Hop hop) { return RoutePlan{RoutePlan::Kind::Add, {}, hop, server}; }
// Fields that a kind does not use stay empty, because the comparison covers the whole plan.
RoutePlan just(RoutePlan::Kind kind) { return RoutePlan{kind, {}, {}, server}; }

TEST(PlanVpnBypass, Table) {
  struct Case {
    const char* name;
    RouteTable t;
    RoutePlan expected;
  };
  // Default routes through the tunnel are passed over even when their metric is lowest: in the
  // second row, interface 7 with metric 0 loses to 2 and 3 with metric 10, and 2 wins the tie. An
  // existing host route is replaced when its hop differs from the best direct one, here gateway
  // 254 by gateway 1. With no direct default route, a host route alone still gives NoDirectPath.
  const Case cases[] = {
      {"lowest metric wins", table({default_route(2, home_gw, 100), default_route(3, other_gw, 50)}, 7),
       add(Hop{3, other_gw})},
      {"equal metrics: lower interface", table({default_route(7, vpn_gw, 0), default_route(3, other_gw, 10),
                                                default_route(2, home_gw, 10)}, 7),
       add(Hop{2, home_gw})},
      {"on-link default route", table({default_route(2, any, 0)}, 7), add(Hop{2, std::nullopt})},
      {"default route only in the tunnel, server in the tunnel", table({default_route(7, vpn_gw, 0)}, 7),
       just(RoutePlan::Kind::NoDirectPath)},
      {"server route not in a tunnel, no host route", table({default_route(2, home_gw, 0)}, 2),
       just(RoutePlan::Kind::NotNeeded)},
      {"host route via the default route's interface and gateway",
       table({default_route(2, home_gw, 0), host_route(2, home_gw)}, 2), just(RoutePlan::Kind::NotNeeded)},
      {"host route via the same interface, another gateway",
       table({default_route(2, home_gw, 0), host_route(2, other_gw)}, 7), replace(Hop{2, other_gw}, Hop{2, home_gw})},
      {"host route without a direct default route", table({host_route(3, other_gw)}, 3),
       just(RoutePlan::Kind::NoDirectPath)},
      {"host route on an unlisted interface does not count",
       table({default_route(2, home_gw, 0), host_route(9, other_gw)}, 7), add(Hop{2, home_gw})},
      {"empty table, server route on a tunnel", table({}, 7), just(RoutePlan::Kind::NoDirectPath)},
      {"empty table, server route unknown", table({}, std::nullopt), just(RoutePlan::Kind::NotNeeded)},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_vpn_bypass(c.t, server), c.expected) << c.name;
}

TEST(FindHostRoute, FirstDirectHostRoute) {
  // Interface 7 is a tunnel and 9 is not listed, so the first two are skipped although they match.
  // The third is taken, ahead of the later one on interface 2.
  const RouteTable t = table({host_route(7, vpn_gw), host_route(9, home_gw), host_route(3, any), host_route(2, home_gw)}, 7);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(find_host_route(t, server), (Hop{3, std::nullopt}));
  EXPECT_EQ(find_host_route(t, Ipv4{1, 2, 3, 4}), std::nullopt);
  EXPECT_TRUE(server_route_in_tunnel(t));
  // An interface that is not listed does not count as a tunnel.
  EXPECT_FALSE(server_route_in_tunnel(table({}, 9)));
}

TEST(RouteLogForms, HopsChangesAndOutcomes) {
  EXPECT_EQ(hop_log_form(Hop{3, home_gw}), "Hop { if_index: 3, gateway: Some(192.168.1.1) }");
  // An Add fills the address and the hop, a Replace the old and new hops; the rest stays empty and
  // is not printed.
  EXPECT_EQ(route_change_log_form(RouteChange{RouteChange::Kind::Add, server, Hop{2, std::nullopt}, {}, {}}),
            "Add { to: 203.0.113.5, hop: Hop { if_index: 2, gateway: None } }");
  EXPECT_EQ(route_change_log_form(RouteChange{RouteChange::Kind::Replace, {}, {}, Hop{2, other_gw}, Hop{2, home_gw}}),
            "Replace { old: Hop { if_index: 2, gateway: Some(192.168.1.254) }, new: Hop { if_index: 2, gateway: "
            "Some(192.168.1.1) } }");
  struct Case {
    AdminOutcome outcome;
    const char* log;
  };
  // Only the failed and unfinished outcomes print their text, with quotes, backslashes and control
  // characters escaped.
  const Case cases[] = {
      {{AdminOutcome::Kind::Done, ""}, "Done"},
      {{AdminOutcome::Kind::Nothing, ""}, "Nothing"},
      {{AdminOutcome::Kind::Declined, ""}, "Declined"},
      {{AdminOutcome::Kind::NoGame, ""}, "NoGame"},
      {AdminOutcome::failed("not on this system"), "Failed(\"not on this system\")"},
      {AdminOutcome::unfinished("a \"b\"\\c\nd\te\x01"), "Unfinished(\"a \\\"b\\\"\\\\c\\nd\\te\\u{1}\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(admin_outcome_log_form(c.outcome), c.log);
}

}  // namespace
}  // namespace kelo
