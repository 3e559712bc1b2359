/*
 * Checks that recording a VPN bypass state on the coordinator's strand shows it in the launcher
 * snapshot, raises the snapshot's seq and logs the given text behind "vpn bypass: ".
 */
#include "runtime/vpn_bypass.hpp"

#include <gtest/gtest.h>

#include "runtime/coordinator.hpp"
#include "tests/runtime/coordinator_support.hpp"

namespace kelo {
namespace {

TEST(RecordVpnBypass, StoresLogsAndPublishes) {
  testing::CoordinatorHarness h;
  auto c = h.start();
  const auto before = c->snapshot().seq;
  testing::in_strand(c, [&] { record_vpn_bypass(*c, VpnBypassState::Blocked, "203.0.113.5: no answer past the VPN, route taken away"); });
  EXPECT_EQ(c->snapshot().launcher.vpn_bypass, VpnBypassState::Blocked);
  EXPECT_GT(c->snapshot().seq, before);
  EXPECT_NE(h.wait_for_log("vpn bypass: 203.0.113.5").find("vpn bypass: 203.0.113.5: no answer past the VPN, route "
                                                            "taken away\n"),
            std::string::npos);
  testing::in_strand(c, [&] { record_vpn_bypass(*c, std::nullopt, "off"); });
  EXPECT_EQ(c->snapshot().launcher.vpn_bypass, std::nullopt);
  // The address comes from a block reserved for documentation, so the machine running the test
  // should have no route for it.
  EXPECT_FALSE(read_route_table(Ipv4{203, 0, 113, 5}).has_value());
}

}  // namespace
}  // namespace kelo
