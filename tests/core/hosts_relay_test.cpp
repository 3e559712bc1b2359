/*
 * Pins down how hosts-file text is split into lines, which lines count as the program's own, and
 * what state they give for a relay address. Single lines come first, then the flags for a whole
 * text, then removing and generating lines. The last test closes the loop: generated lines must be
 * recognised, read as active and be removable again.
 */
#include "core/hosts_relay.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

using Names = std::vector<std::string>;

TEST(HostsLine, AddressAndNamesBeforeTheComment) {
  struct Case {
    std::string line;
    std::optional<HostsLine> expected;
  };
  // A line needs an address and at least one name, else the result is empty. In the no-break space
  // row the literal is split before "a", because a hex escape would otherwise take that letter as
  // another digit.
  const Case cases[] = {
      {"10.0.0.1 cdn.battleye.com", HostsLine{"10.0.0.1", {"cdn.battleye.com"}}},
      {"  10.0.0.1\t a  b # c d", HostsLine{"10.0.0.1", {"a", "b"}}},
      {"10.0.0.1\xC2\xA0" "a", HostsLine{"10.0.0.1", {"a"}}},  // a no-break space separates
      {"10.0.0.1", std::nullopt},                              // only an address
      {"# 10.0.0.1 a", std::nullopt},                          // only a comment
      {"", std::nullopt},
      {"   \t ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hosts_line(c.line), c.expected) << c.line;
}

TEST(MarkedHostsLine, MarkerAndOnlyBattleyeNames) {
  struct Case {
    const char* line;
    bool marked;
  };
  // A marked line needs the exact marker, at least one name, and no foreign name beside the
  // BattlEye ones. Host names match in any case, and as a whole: an added ".evil" at the end
  // disqualifies the line.
  const Case cases[] = {
      {"203.0.113.5 cdn.battleye.com # KELO-Launcher", true},
      {"203.0.113.5 CDN.BattlEye.COM WWW.BATTLEYE.COM battleye.com # KELO-Launcher", true},
      {"203.0.113.5 cdn.battleye.com # kelo-launcher", false},  // the marker's case matters
      {"203.0.113.5 cdn.battleye.com example.com # KELO-Launcher", false},
      {"203.0.113.5 cdn.battleye.com", false},
      {"# KELO-Launcher", false},
      {"203.0.113.5 # KELO-Launcher", false},
      {"203.0.113.5 cdn.battleye.com.evil # KELO-Launcher", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_marked_hosts_line(c.line), c.marked) << c.line;
}

TEST(BattleyeRelayState, FlagsFromTheFileAndTheRelayAddress) {
  const std::string relay = "203.0.113.5";
  struct Case {
    const char* name;
    std::optional<std::string> hosts;
    std::optional<std::string> relay;
    RelayFlags expected;
  };
  // The second flag says that a marked line exists; the first also needs the first mapping of
  // cdn.battleye.com to give the relay's address. Addresses compare by value, so 2001:db8::1
  // equals 2001:0db8:0::1, yet an IPv4-mapped IPv6 address does not equal the plain IPv4 one.
  const Case cases[] = {
      {"ours, pointing at the relay", "127.0.0.1 localhost\n203.0.113.5 cdn.battleye.com # KELO-Launcher\n", relay,
       {true, true}},
      {"relay text with blanks around it", "203.0.113.5 cdn.battleye.com # KELO-Launcher", " 203.0.113.5\n",
       {false, true}},  // the whole text must read as an address
      {"marker in other letters", "203.0.113.5 cdn.battleye.com # kelo-launcher\n", relay, {false, false}},
      {"an earlier line of another tool wins", "10.9.9.9 cdn.battleye.com\n203.0.113.5 cdn.battleye.com # KELO-Launcher\n",
       relay, {false, true}},
      {"ours names another address", "198.51.100.1 cdn.battleye.com # KELO-Launcher\n", relay, {false, true}},
      {"ours is IPv6, the relay IPv4", "::ffff:203.0.113.5 cdn.battleye.com # KELO-Launcher\n", relay, {false, true}},
      {"IPv6 relay", "2001:db8::1 cdn.battleye.com # KELO-Launcher\n", "2001:0db8:0::1", {true, true}},
      {"ours only for the web host", "203.0.113.5 www.battleye.com # KELO-Launcher\n", relay, {false, true}},
      {"no relay address", "203.0.113.5 cdn.battleye.com # KELO-Launcher\n", std::nullopt, {false, true}},
      {"relay is no address", "203.0.113.5 cdn.battleye.com # KELO-Launcher\n", "relay.example", {false, true}},
      {"no hosts text", std::nullopt, relay, {false, false}},
      {"empty file", "", relay, {false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(battleye_relay_state(c.hosts, c.relay), c.expected) << c.name;
}

TEST(RelayMappingActive, CommentedAndIncompleteLinesAreSkipped) {
  // Neither the commented mapping nor the bare address may hide the real mapping on the third
  // line, which also ends without a line feed.
  const std::string hosts =
      "# 10.9.9.9 cdn.battleye.com\n"
      "10.9.9.9\n"
      "203.0.113.5 cdn.battleye.com # KELO-Launcher";
  EXPECT_TRUE(relay_mapping_active(hosts, "203.0.113.5"));
  EXPECT_TRUE(hosts_with_relay(hosts, " 203.0.113.5 "));  // the relay text is trimmed here
  EXPECT_FALSE(relay_mapping_active(hosts, "not an address"));
}

TEST(HostsWithoutMarkedLines, RemainingLinesJoinedWithLineFeeds) {
  // CRLF becomes a single line feed, the blank line stays, and the final terminator goes. The last
  // line survives despite its marker because "a" is not a BattlEye name.
  EXPECT_EQ(hosts_without_marked_lines("127.0.0.1 localhost\r\n"
                                       "203.0.113.5 cdn.battleye.com # KELO-Launcher\r\n"
                                       "\r\n"
                                       "10.0.0.1 a # KELO-Launcher\r\n"),
            "127.0.0.1 localhost\n\n10.0.0.1 a # KELO-Launcher");
  EXPECT_EQ(hosts_without_marked_lines(""), "");
  // With no line left the result is empty, not a lone line feed.
  EXPECT_EQ(hosts_without_marked_lines("203.0.113.5 battleye.com # KELO-Launcher\n"), "");
}

TEST(HostsRelayLines, EveryLineIsRecognisedAsOurs) {
  const std::string lines = hosts_relay_lines("203.0.113.5");
  const auto split = hosts_lines(lines);
  // Checked before the loop, which would pass without testing anything if the split came back
  // empty.
  ASSERT_EQ(split.size(), 3u);
  for (auto line : split) EXPECT_TRUE(is_marked_hosts_line(line)) << line;
  EXPECT_EQ(battleye_relay_state(lines, "203.0.113.5"), (RelayFlags{true, true}));
  EXPECT_EQ(hosts_without_marked_lines("127.0.0.1 localhost\n" + lines), "127.0.0.1 localhost");
}

}  // namespace
}  // namespace kelo
