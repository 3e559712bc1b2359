/*
 * Exercises the network queries from outside: adapter lists and counters read from a small
 * directory tree built per test, routes taken from the text an "ip" program prints, and proxy
 * settings from environment variables. The tree's root is passed in, while a fake "ip" works by
 * coming first on PATH, so those tests change state of the whole process and have to put it back.
 * Absent or unusable input is expected as std::nullopt, which stays distinct from an empty or
 * false answer.
 */
#include "platform/network_facts.hpp"

#include <csignal>
#include <cstdlib>
#include <string>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/fake_programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

using ::testing::ElementsAre;
using testing::FakePrograms;
using testing::TempDir;
using testing::write_file;

// One directory of the tree. The texts are written as they stand, so they carry their own newline.
struct FakeAdapter {
  const char* name;
  const char* operstate;  // nullptr: no file
  const char* type;       // nullptr: no file
  bool tun_flags;
};

// Creates the directory even when no file goes into it, so an adapter can exist without a state or
// type.
void make_net_tree(const std::filesystem::path& root, std::initializer_list<FakeAdapter> adapters) {
  for (const FakeAdapter& a : adapters) {
    const auto dir = root / a.name;
    std::filesystem::create_directories(dir);
    if (a.operstate) write_file(dir / "operstate", a.operstate);
    if (a.type) write_file(dir / "type", a.type);
    // Every tun_flags file gets the same text; the cases differ only in whether the file exists.
    if (a.tun_flags) write_file(dir / "tun_flags", "0x1002\n");
  }
}

TEST(ListAdapters, UpAdaptersSortedWithTunnelsMarked) {
  TempDir net;
  // lo is left out although its state "unknown" is also that of wg0, which is listed; wlan0 goes
  // because it is down. A missing state (br0) or "dormant" (dummy) still counts as listed, and the
  // type "junk" just means no tunnel. wg1 and tailscale0 have type 1 and no tun_flags, so only
  // their names can mark them, and tailscal shows that a near match is not enough. enp3s0 is
  // marked by its tun_flags file alone.
  make_net_tree(net.path(), {
                                {"lo", "unknown\n", "772\n", false},
                                {"wlan0", "down\n", "1\n", false},
                                {"eth0", "up\n", "1\n", false},
                                {"wg0", "unknown\n", "65534\n", false},
                                {"wg1", "up\n", "1\n", false},
                                {"tailscal", "up\n", "1\n", false},
                                {"tailscale0", "up\n", "1\n", false},
                                {"vpnx", "up\n", "65534\n", false},
                                {"pppoe", "up\n", "512\n", false},
                                {"enp3s0", "up\n", "1\n", true},
                                {"br0", nullptr, "1\n", false},
                                {"dummy", "dormant\n", "junk\n", false},
                            });
  const auto adapters = list_adapters(std::nullopt, net.path());
  ASSERT_TRUE(adapters.has_value());
  // ElementsAre also checks the order, which differs from the order of creation. The last field
  // stays false throughout because no target was given.
  EXPECT_THAT(*adapters, ElementsAre(Adapter{"br0", false, false}, Adapter{"dummy", false, false},
                                     Adapter{"enp3s0", true, false}, Adapter{"eth0", false, false},
                                     Adapter{"pppoe", true, false}, Adapter{"tailscal", false, false},
                                     Adapter{"tailscale0", true, false}, Adapter{"vpnx", true, false},
                                     Adapter{"wg0", true, false}, Adapter{"wg1", true, false}));
  EXPECT_EQ(list_adapters(std::nullopt, net / "missing"), std::nullopt);
}

TEST(ListAdapters, TargetMarksTheAdapterOfItsRoute) {
  TempDir net;
  make_net_tree(net.path(), {{"eth0", "up\n", "1\n", false}, {"wg0", "up\n", "1\n", false}});
  FakePrograms fakes;
  // The interface is the word after "dev", here wg0, which is then matched against the names in
  // the tree.
  fakes.add("ip", "192.0.2.7 dev wg0 src 10.0.0.2 uid 0 \\    cache \n");
  const auto adapters = list_adapters("192.0.2.7", net.path());
  ASSERT_TRUE(adapters.has_value());
  EXPECT_THAT(*adapters, ElementsAre(Adapter{"eth0", false, false}, Adapter{"wg0", true, true}));
  const auto runs = fakes.runs("ip");
  // Must be an assertion that ends the test, since the next line indexes the first run.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0].args, ElementsAre("-o", "route", "get", "192.0.2.7"));
}

TEST(RouteInterface, FirstProgramThatSucceedsDecides) {
  const IpAddress loopback = *parse_ip_address("127.0.0.1");
  // The real "ip".
  EXPECT_EQ(route_interface(loopback), "lo");
  {
    // A failing "ip" on the search path passes the turn to /usr/sbin/ip.
    FakePrograms fakes;
    fakes.add("ip", "", 2);
    EXPECT_EQ(route_interface(loopback), "lo");
    // Shows that the fake was really tried; "lo" alone could also have come from the real program.
    EXPECT_EQ(fakes.runs("ip").size(), 1u);
  }
  {
    // An answer without "dev" ends the search: the real programs would have said "lo".
    FakePrograms fakes;
    fakes.add("ip", "127.0.0.1 via nowhere\n");
    EXPECT_EQ(route_interface(loopback), std::nullopt);
    // Here "dev" is the last word, so no name follows it.
    fakes.add("ip", "local 127.0.0.1 dev\n");
    EXPECT_EQ(route_interface(loopback), std::nullopt);
  }
  {
    // No "ip" on the search path at all.
    TempDir empty;
    // Copied into a string because setenv may invalidate the pointer getenv returned. PATH has to
    // be set for this test.
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", empty.path().c_str(), 1);
    const auto answer = route_interface(loopback);
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(answer, "lo");
  }
}

TEST(RouteInterface, AHungProgramIsKilledAtTheLimit) {
  // An "ip" that never answers, first on the search path; it leaves its process id behind.
  TempDir bin;
  const auto pid_file = bin / "pid";
  // exec keeps the shell's process id for sleep, so the id written to the file is that of the
  // process that hangs.
  write_file(bin / "ip", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 60\n");
  std::filesystem::permissions(bin / "ip", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
  const auto answer = route_interface(*parse_ip_address("127.0.0.1"), std::chrono::milliseconds(300));
  ::setenv("PATH", old_path.c_str(), 1);
  // Running out of time ends the search: had the turn passed to /usr/sbin/ip, the answer would be
  // "lo".
  EXPECT_EQ(answer, std::nullopt);
  const std::string pid_text = testing::read_file(pid_file);
  // std::stoi throws on empty text. Signal 0 below delivers nothing and only asks whether the
  // process exists; an unreaped child would still count as existing.
  ASSERT_FALSE(pid_text.empty());
  // Reaped and gone: nothing answers to its process id any more.
  EXPECT_NE(::kill(std::stoi(pid_text), 0), 0);
}

TEST(RouteInterface, IPv6AddressIsWrittenCompressed) {
  FakePrograms fakes;
  fakes.add("ip", "2001:db8::1 from :: dev eth9 proto kernel\n");
  EXPECT_EQ(route_interface(*parse_ip_address("2001:0db8:0:0:0:0:0:1")), "eth9");
  EXPECT_THAT(fakes.runs("ip")[0].args, ElementsAre("-o", "route", "get", "2001:db8::1"));
}

TEST(AdapterCounters, ReadsAndSaturates) {
  TempDir net;
  const auto stats = net / "eth0" / "statistics";
  std::filesystem::create_directories(stats);
  write_file(stats / "rx_bytes", "1000\n");
  // Spaces around the number and a leading plus are accepted.
  write_file(stats / "tx_bytes", " +2000 \n");
  write_file(stats / "rx_errors", "3\n");
  write_file(stats / "rx_dropped", "4\n");
  // The third counter is the sum of errors and dropped packets: 3 + 4 = 7.
  EXPECT_EQ(adapter_counters("eth0", net.path()), (AdapterCounters{1000, 2000, 7}));

  // Adding the 4 dropped packets to the largest 64-bit value would wrap to 3; the sum stays at the
  // maximum instead.
  write_file(stats / "rx_errors", "18446744073709551615\n");
  EXPECT_EQ(adapter_counters("eth0", net.path()),
            (AdapterCounters{1000, 2000, std::numeric_limits<std::uint64_t>::max()}));

  // One unreadable number voids the whole result, including the byte counts that were fine.
  write_file(stats / "rx_dropped", "-1\n");
  EXPECT_EQ(adapter_counters("eth0", net.path()), std::nullopt);

  std::filesystem::create_directories(net / "statistics");
  for (const char* bad : {"", ".", "..", "eth0/..", "a/b"}) {
    EXPECT_EQ(adapter_counters(bad, net.path()), std::nullopt) << bad;
  }
}

TEST(ResolveHost, LiteralsAndThePreferredIPv4Answer) {
  EXPECT_EQ(ip_address_text(*resolve_host("::1")), "::1");
  EXPECT_EQ(ip_address_text(*resolve_host("127.0.0.1")), "127.0.0.1");
  // The name may also resolve to ::1; the IPv4 address wins.
  EXPECT_EQ(ip_address_text(*resolve_host("localhost")), "127.0.0.1");
  // The parser takes neither the bracketed form used in URLs nor a shortened IPv4 address.
  EXPECT_EQ(parse_ip_address("[::1]"), std::nullopt);
  EXPECT_EQ(parse_ip_address("1.2.3"), std::nullopt);
}

TEST(ProxyConfigured, FirstUsableVariableDecides) {
  // http_proxy is here to be cleared between cases and to show that it does not count by itself.
  const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"};
  struct Case {
    std::vector<std::pair<const char*, const char*>> set;
    bool configured;
  };
  // A blank value is passed over rather than ending the search, so all_proxy decides the second
  // case. A value that is not valid UTF-8 counts as not set.
  const Case cases[] = {
      {{}, false},
      {{{"HTTPS_PROXY", "   "}, {"all_proxy", "http://127.0.0.1:3128"}}, true},
      {{{"http_proxy", "http://127.0.0.1:3128"}}, false},
      {{{"ALL_PROXY", "socks5://127.0.0.1:1080"}}, true},
      {{{"https_proxy", "\xff"}}, false},
      {{{"https_proxy", "\t\n"}}, false},
  };
  for (const Case& c : cases) {
    // Clears what the machine or the previous case has set, so each case sees only its own
    // variables.
    for (const char* n : names) ::unsetenv(n);
    for (const auto& [n, v] : c.set) ::setenv(n, v, 1);
    EXPECT_EQ(proxy_configured(), c.configured);
  }
  for (const char* n : names) ::unsetenv(n);
}

TEST(ReadHostsFile, CutAtOneMebibyte) {
  TempDir dir;
  EXPECT_EQ(read_hosts_file(dir / "missing"), std::nullopt);
  write_file(dir / "hosts", "127.0.0.1 localhost\n\xff\n");
  EXPECT_EQ(read_hosts_file(dir / "hosts"), "127.0.0.1 localhost\n\xef\xbf\xbd\n");
  // A two-byte character cut in half at the limit becomes U+FFFD.
  std::string big(1'048'575, 'a');
  // The 1,048,575 letters plus the first byte of the two-byte character fill the limit of
  // 1,048,576 exactly; its second byte and the tail are cut off.
  big += "\xc3\xa9 tail";
  write_file(dir / "big", big);
  const auto text = read_hosts_file(dir / "big");
  ASSERT_TRUE(text.has_value());
  // The limit applies to the bytes read, not to the result: the lone byte grows to the three bytes
  // of U+FFFD, so the text ends up two bytes over it.
  EXPECT_EQ(text->size(), 1'048'575u + 3);
  EXPECT_TRUE(text->ends_with("a\xef\xbf\xbd"));
}

}  // namespace
}  // namespace kelo
