/*
 * Checks the steps that turn raw measurements into a diagnosis: statistics from query samples,
 * HTTP dates, route traces, hosts file lines and firewall rules are each tested alone, then
 * findings_from_facts is run over a whole set of facts, and last the log line that records facts
 * and findings together. The rule tests start from facts that give no finding, change a few and
 * compare the debug text of the result. That text and its order are part of what is tested, so a
 * renamed or reordered finding fails here.
 */
#include "core/checkup.hpp"

#include <gtest/gtest.h>

#include "core/json_out.hpp"

namespace kelo {
namespace {

using Samples = std::vector<std::optional<std::uint32_t>>;
using Names = std::vector<std::string>;

// The lost queries are appended after the answers, so the number sent is the number of times plus
// lost.
Samples answered(std::initializer_list<std::uint32_t> ms, std::size_t lost = 0) {
  Samples s(ms.begin(), ms.end());
  s.insert(s.end(), lost, std::nullopt);
  return s;
}

// Expected values are sent, lost, ping and spread. The answers are sorted and the one at index n/2
// is the ping: 40, 50, 60, 200 gives 60, and the spread up to the largest is 200 - 60 = 140. Lost
// queries count as sent but do not enter the median. If all are lost there are statistics without
// a ping, while no samples at all give no statistics.
TEST(LinkStatsFromSamples, MedianIsTheUpperMiddleAndSpreadReachesTheLargest) {
  struct Case {
    const char* name;
    Samples samples;
    std::optional<LinkStats> expected;
  };
  const Case cases[] = {
      {"no samples", {}, std::nullopt},
      {"all lost", answered({}, 3), LinkStats{3, 3, std::nullopt, std::nullopt}},
      {"even count", answered({200, 40, 60, 50}), LinkStats{4, 0, 60, 140}},
      {"odd count with a loss", answered({30, 10, 20}, 1), LinkStats{4, 1, 20, 10}},
      {"one answer", answered({7}), LinkStats{1, 0, 7, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(link_stats_from_samples(c.samples), c.expected) << c.name;
}

// The result is in Unix seconds. The weekday is not compared with the date, but the date has to
// exist: 29 February passes for 2024 and fails for 2023. Field widths, the case of the month and
// the closing GMT are fixed.
TEST(ParseHttpDate, SixWordsOfTheFixedShapeOnly) {
  struct Case {
    const char* header;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Xyz,  29 Feb 2024 23:59:59 GMT", 1709251199},  // any weekday word; runs of blanks
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Fri, 29 Feb 2023 00:00:00 GMT", std::nullopt},  // no such day
      {"Sun, 31 Apr 2024 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},   // day of one character
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},  // month's case
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT extra", std::nullopt},
      {"Sun, 06 Nov 19x4 08:49:37 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.header), c.expected) << c.header;
}

// A hop with nothing received is one that stayed silent, and it normally has no address. The
// target flag marks the far end of the route, without which no loss can be placed.
PathHop hop(std::uint32_t sent, std::uint32_t received, std::optional<std::array<std::uint8_t, 4>> address = {},
            bool target = false) {
  return PathHop{sent, received, address, target};
}

// The hop number starts at 1 and counts silent hops too, so loss that begins after one full and
// one silent hop is reported at 3. Loss seen at the target alone is put down to the server. When
// it begins earlier, more evidence is needed: in the last row only two answering hops show it, the
// second being the target, and no place is given.
TEST(LossFromTrace, WhereTheLossBegins) {
  using A = std::array<std::uint8_t, 4>;
  // Two private addresses followed by three from ranges reserved for documentation. The place
  // expected for a loss depends on which kind of address it begins at, so these cannot be swapped
  // freely.
  const A home{192, 168, 1, 1}, isp{10, 1, 1, 1}, pub1{198, 51, 100, 1}, pub2{198, 51, 100, 2}, pub3{203, 0, 113, 9};
  struct Case {
    const char* name;
    std::vector<PathHop> trace;
    std::optional<std::pair<std::uint32_t, LossPlace>> expected;
  };
  const Case cases[] = {
      {"no target", {hop(10, 5, home)}, std::nullopt},
      {"target answers fully", {hop(10, 10, home), hop(10, 10, pub3, true)}, std::nullopt},
      {"loss only at the target", {hop(10, 10, home), hop(10, 10, pub1), hop(10, 6, pub3, true)},
       std::pair{3u, LossPlace::Server}},
      {"loss from the first hop", {hop(10, 6, home), hop(10, 7, isp), hop(10, 5, pub1), hop(10, 6, pub3, true)},
       std::pair{1u, LossPlace::Home}},
      {"silent hops are passed over",
       {hop(10, 10, home), hop(10, 0), hop(10, 6, isp), hop(10, 7, pub1), hop(10, 6, pub3, true)},
       std::pair{3u, LossPlace::Provider}},
      {"beyond the provider",
       {hop(10, 10, home), hop(10, 10, isp), hop(10, 10, pub1), hop(10, 10, pub2), hop(10, 8, pub2), hop(10, 7, pub2),
        hop(10, 6, pub3, true)},
       std::pair{5u, LossPlace::Beyond}},
      {"fewer than three answering hops", {hop(10, 10, home), hop(10, 6, isp), hop(10, 0), hop(10, 6, pub3, true)},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loss_from_trace(c.trace), c.expected) << c.name;
}

// One line out of five is reported, in lower case although the file has mixed case. The
// commented-out line is skipped, and notsteampowered.com does not match because a listed domain
// must be preceded by a dot, not just by other letters.
TEST(OverriddenHosts, LeavesTheLaunchersOwnLinesOut) {
  const std::string hosts =
      "203.0.113.5 cdn.battleye.com # KELO-Launcher\n"
      "10.0.0.1 API.Steampowered.COM # a comment\n"
      "# 10.0.0.2 store.steampowered.com\n"
      "10.0.0.3 notsteampowered.com\n"
      "10.0.0.4 www.battleye.com # KELO-Launcher example.com\n";  // the marker makes it ours
  EXPECT_EQ(overridden_hosts(hosts, {"steampowered.com", "battleye.com"}), (Names{"api.steampowered.com"}));
}

// Fields may come in any order and letter case, and paths match across both kinds of slash and
// with blanks around them. The returned name is spelled as in the program list, not as in the
// rule. A rule counts only if it blocks, is active and names exactly one of these programs.
TEST(FirewallBlockingRule, ActiveBlockRulesForTheGamesPrograms) {
  const Names programs = {"C:\\Games\\DayZ\\DayZ_x64.exe", "C:/Games/DayZ/DayZ_BE.exe"};
  struct Case {
    const char* rule;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Action=Block|Active=TRUE|App= c:/games/dayz/dayz_x64.exe |Dir=In", "DayZ_x64.exe"},
      {"dir=Out|app=C:\\GAMES\\DAYZ\\DAYZ_BE.EXE|active=true|action=BLOCK", "DayZ_BE.exe"},
      {"Action=Allow|Active=TRUE|App=C:\\Games\\DayZ\\DayZ_x64.exe", std::nullopt},
      {"Action=Block|Active=FALSE|App=C:\\Games\\DayZ\\DayZ_x64.exe", std::nullopt},
      {"Action=Block|Active=TRUE", std::nullopt},
      {"Action=Block|Active=TRUE|App=C:\\Games\\DayZ\\Other.exe", std::nullopt},
      {"Action=Block|Active=TRUE|App=C:\\Games\\DayZ\\DayZ_x64.exe=x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(firewall_blocking_rule(c.rule, programs), c.expected) << c.rule;
  // The same rule is given twice and an allowing rule is mixed in, yet each blocked program is
  // named once.
  EXPECT_EQ(names_in_both({cases[1].rule, cases[0].rule, cases[0].rule, cases[2].rule}, programs),
            (Names{"DayZ_BE.exe", "DayZ_x64.exe"}));
}

// The baseline for the rule tests, chosen to lie clear of the limits: 50 GB free, 16 GiB of
// memory, 20 answered queries of 40 ms and both web probes answered. A new rule that fires on
// these values would break almost every row.
CheckupFacts quiet_facts() {
  CheckupFacts f;
  f.disk_free = 50'000'000'000;
  // The ull suffix matters, since 16 shifted by 30 is 2 to the power 34 and does not fit in a
  // 32-bit int.
  f.memory_total = 16ull << 30;
  f.server_samples = Samples(20, 40u);
  f.cdn = WebProbe{ProbeKind::Answered, std::nullopt};
  f.steam = WebProbe{ProbeKind::Answered, std::nullopt};
  f.now = 1'700'000'000;
  return f;
}

// The debug text holds the kind together with its values, so one string comparison covers both.
std::vector<std::string> kinds(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(json::debug_form(f));
  return out;
}

// Rows come in pairs on both sides of a limit. The limit itself is not low for disk and memory:
// exactly 10,000,000,000 bytes free is enough, and so is 7 GiB, which is 7 x 1,073,741,824 =
// 7,516,192,768 bytes. A ping of 150 ms already counts as high.
TEST(FindingsFromFacts, RulesAndThresholds) {
  const WebProbe dns{ProbeKind::Dns, std::nullopt}, timed_out{ProbeKind::TimedOut, std::nullopt};
  // 1994-11-06 08:49:37 GMT
  const std::int64_t date_at = 784111777;
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    const char* name;
    void (*change)(CheckupFacts&);
    Names expected;
  };
  // The table stores plain function pointers, and only lambdas without captures convert to those.
  // Statics can be used inside such a lambda without capturing, which the local constants dns,
  // timed_out and date cannot.
  static WebProbe s_dns = dns, s_timed_out = timed_out;
  static std::string s_date = date;
  static std::int64_t s_date_at = date_at;
  const Case cases[] = {
      {"nothing to report", [](CheckupFacts&) {}, {}},
      {"both probes fail at names; all queries lost but no silence finding",
       [](CheckupFacts& f) {
         // With both probes failing at names, the lost server queries are a consequence, so a
         // single finding is expected and ServerSilent must not be added.
         f.cdn = s_dns;
         f.steam = s_dns;
         f.server_samples = Samples(20, std::nullopt);
       },
       {"DnsFails"}},
      {"one fails at names, one times out",
       [](CheckupFacts& f) {
         // Both probes fail but for different reasons, so names alone are not to blame and the
         // general finding is expected.
         f.cdn = s_dns;
         f.steam = s_timed_out;
       },
       {"NoInternet"}},
      {"CDN fails while Steam answers", [](CheckupFacts& f) { f.cdn = s_timed_out; }, {"CdnUnreachable"}},
      {"Steam fails while the CDN answers", [](CheckupFacts& f) { f.steam = s_dns; }, {"SteamUnreachable"}},
      {"one probe missing, the other failed, a proxy set",
       [](CheckupFacts& f) {
         // With one probe missing there is nothing to compare the failed one with, so neither
         // NoInternet nor SteamUnreachable is reported. The proxy is still reported by itself.
         f.cdn.reset();
         f.steam = s_timed_out;
         f.proxy = true;
       },
       {"ProxyOn"}},
      {"all lost, server closed",
       [](CheckupFacts& f) {
         // A known server state replaces the general ServerSilent: 0 gives ServerClosed and, in
         // the next row, 2 gives ServerNoAnswer. With no state set, the same losses give
         // ServerSilent.
         f.server_samples = Samples(20, std::nullopt);
         f.server_state = 0;
       },
       {"ServerClosed"}},
      {"all lost, no answer state",
       [](CheckupFacts& f) {
         f.server_samples = Samples(20, std::nullopt);
         f.server_state = 2;
       },
       {"ServerNoAnswer"}},
      {"all lost, silent", [](CheckupFacts& f) { f.server_samples = Samples(20, std::nullopt); }, {"ServerSilent"}},
      {"2 of 20 lost", [](CheckupFacts& f) { f.server_samples = answered({40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40}, 2); },
       {"Lossy { lost: 2, sent: 20 }"}},
      {"1 of 20 lost",
       [](CheckupFacts& f) { f.server_samples = answered({40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40}, 1); },
       {}},
      {"jumpy but not high", [](CheckupFacts& f) { f.server_samples = answered({40, 50, 60, 200}); },
       {"Jumpy { spread_ms: 140 }"}},
      {"high ping", [](CheckupFacts& f) { f.server_samples = answered({150, 150}); }, {"HighPing { ms: 150 }"}},
      {"tunnel on the route",
       [](CheckupFacts& f) {
         // The two flags are tunnel and then route. When a tunnel carries the route, only that one
         // is named, and wg0 is left out although it is up.
         f.adapters = std::vector<CheckupAdapter>{{"eth0", false, false}, {"tun0", true, true}, {"wg0", true, false}};
       },
       {"VpnRoute { names: [\"tun0\"] }"}},
      {"tunnels up, route past them",
       [](CheckupFacts& f) {
         // The route goes through eth0, so both tunnels are listed as merely up. In the row after
         // this no adapter is marked as the route, and the finding becomes VpnOn.
         f.adapters = std::vector<CheckupAdapter>{{"eth0", false, true}, {"tun0", true, false}, {"wg0", true, false}};
       },
       {"VpnUp { names: [\"tun0\", \"wg0\"] }"}},
      {"tunnels up, route unknown",
       [](CheckupFacts& f) { f.adapters = std::vector<CheckupAdapter>{{"eth0", false, false}, {"tun0", true, false}}; },
       {"VpnOn { names: [\"tun0\"] }"}},
      {"clock 120 s ahead",
       [](CheckupFacts& f) {
         // The offset is local time minus the server's date, positive when the local clock is
         // ahead. Exactly 120 seconds is tolerated and 121 is not.
         f.cdn->date = s_date;
         f.now = s_date_at + 120;
       },
       {}},
      {"clock 121 s ahead",
       [](CheckupFacts& f) {
         f.cdn->date = s_date;
         f.now = s_date_at + 121;
       },
       {"ClockOff { seconds: 121 }"}},
      {"clock behind, read from Steam when the CDN date is unreadable",
       [](CheckupFacts& f) {
         // A date that does not parse is treated like a missing one, so the Steam probe is used
         // next. The clock is 121 seconds behind, which gives a negative number.
         f.cdn->date = "yesterday";
         f.steam->date = s_date;
         f.now = s_date_at - 121;
       },
       {"ClockOff { seconds: -121 }"}},
      {"disk just below 10 GB", [](CheckupFacts& f) { f.disk_free = 9'999'999'999; }, {"DiskLow { free: 9999999999 }"}},
      {"disk at 10 GB", [](CheckupFacts& f) { f.disk_free = 10'000'000'000; }, {}},
      {"memory just below 7 GiB", [](CheckupFacts& f) { f.memory_total = 7'516'192'767; },
       {"MemoryLow { bytes: 7516192767 }"}},
      {"memory at 7 GiB", [](CheckupFacts& f) { f.memory_total = 7'516'192'768; }, {}},
      {"service missing only counts when expected",
       [](CheckupFacts& f) { f.battleye_service = ServiceState::Missing; }, {}},
      {"service missing and expected",
       [](CheckupFacts& f) {
         // A missing service is a finding only together with the expected flag, as the row before
         // shows.
         f.battleye_service = ServiceState::Missing;
         f.battleye_expected = true;
       },
       {"BattleyeService { state: Missing }"}},
      {"service stopped", [](CheckupFacts& f) { f.battleye_service = ServiceState::Stopped; }, {}},
      {"game hung for 120 s",
       [](CheckupFacts& f) {
         // Here the limit is inclusive: 120 seconds is already stuck, while 119 in the next row is
         // not.
         f.game_state = CheckupGameState::Hung;
         f.game_state_seconds = 120;
       },
       {"GameStuck"}},
      {"game without a window for 119 s",
       [](CheckupFacts& f) {
         f.game_state = CheckupGameState::NoWindow;
         f.game_state_seconds = 119;
       },
       {}},
      {"second list in its order",
       [](CheckupFacts& f) {
         // The facts are set in another order than the findings are expected in, so the order has
         // to come from findings_from_facts. Each damaged mod gets its own finding, whereas the
         // other lists are gathered into one finding each.
         f.page_file = false;
         f.documents_in_cloud = true;
         f.firewall_blocks = {"DayZ_x64.exe"};
         f.damaged_mods = {{"1559212036", "CF"}, {"1564026768", "Community-Online-Tools"}};
         f.folder_access_blocked = {"DayZ_x64.exe"};
         f.defender_threats = {"Trojan"};
         f.foreign_dlls = {"dxgi.dll"};
         f.hosts_override = {"cdn.battleye.com"};
       },
       {"HostsOverride { names: [\"cdn.battleye.com\"] }", "ForeignDlls { names: [\"dxgi.dll\"] }",
        "DefenderThreat { names: [\"Trojan\"] }", "FolderAccessBlocked { names: [\"DayZ_x64.exe\"] }",
        "ModDamaged { id: \"1559212036\", name: \"CF\" }",
        "ModDamaged { id: \"1564026768\", name: \"Community-Online-Tools\" }",
        "FirewallBlocks { names: [\"DayZ_x64.exe\"] }", "PageFileOff", "DocumentsInCloud"}},
  };
  for (const auto& c : cases) {
    // Fresh facts for each row, so that no change carries over into the next case.
    CheckupFacts f = quiet_facts();
    c.change(f);
    EXPECT_EQ(kinds(findings_from_facts(f)), c.expected) << c.name;
  }
}

// Raises many findings at once to fix their order, from the web probes over the server link to the
// tunnel and the clock.
TEST(FindingsFromFacts, FirstListOrder) {
  CheckupFacts f = quiet_facts();
  f.cdn = WebProbe{ProbeKind::TimedOut, std::nullopt};
  // The CDN probe timed out and has no date, so the 600 seconds below are measured against this
  // one.
  f.steam->date = "Sun, 06 Nov 1994 08:49:37 GMT";
  f.now = 784111777 + 600;
  f.proxy = true;
  f.hosts_override = {"cdn.battleye.com"};
  f.trace = std::vector<PathHop>{hop(10, 10), hop(10, 6, std::array<std::uint8_t, 4>{203, 0, 113, 9}, true)};
  // Nine answers sorted are 100, seven times 200, and 300. Index 4 gives a ping of 200 and the
  // spread is 300 - 200 = 100, so the link is both high and jumpy. One lost of ten is reported as
  // lossy, while one of twenty is not, so the share counts and not the number.
  f.server_samples = answered({100, 300, 200, 200, 200, 200, 200, 200, 200}, 1);
  f.adapters = std::vector<CheckupAdapter>{{"tun0", true, true}};
  EXPECT_EQ(kinds(findings_from_facts(f)),
            (Names{"CdnUnreachable", "ProxyOn", "HostsOverride { names: [\"cdn.battleye.com\"] }",
                   "LossFrom { hop: 2, place: Server }", "Lossy { lost: 1, sent: 10 }", "HighPing { ms: 200 }",
                   "Jumpy { spread_ms: 100 }", "VpnRoute { names: [\"tun0\"] }", "ClockOff { seconds: 600 }"}));
}

// Compares the complete line, so a new fact or a changed separator has to be entered in both
// expected texts.
TEST(CheckupLogLine, EveryFactInItsPlace) {
  CheckupFacts f = quiet_facts();
  // Two answers out of three: index 1 of the sorted pair gives 44, which is also the largest, so
  // the spread is 0.
  f.server_samples = answered({40, 44}, 1);
  f.steam = WebProbe{ProbeKind::Refused, std::nullopt};
  // Three seconds behind is far too little for a finding, but the log shows the offset anyway.
  f.cdn->date = "Sun, 06 Nov 1994 08:49:37 GMT";
  f.now = 784111777 - 3;
  f.proxy = false;
  f.adapters = std::vector<CheckupAdapter>{{"eth0", false, true}, {"tun0", true, false}};
  // The middle hop never answered and is printed as a star with 0/3. It still counts, so the loss
  // at the target is at hop 3.
  f.trace = std::vector<PathHop>{hop(3, 3, std::array<std::uint8_t, 4>{192, 168, 1, 1}), hop(3, 0),
                                 hop(3, 2, std::array<std::uint8_t, 4>{203, 0, 113, 9}, true)};
  // The quote inside the name has to be escaped both in the finding and in the list of facts.
  f.damaged_mods = {{"1559212036", "C\"F"}};
  // Shown in decimal gigabytes with one digit: 12,345,678,901 bytes becomes 12.3 GB.
  f.disk_free = 12'345'678'901;
  f.memory_total.reset();
  const auto findings = findings_from_facts(f);
  EXPECT_EQ(checkup_log_line(f, findings),
            "connection check: found [SteamUnreachable, LossFrom { hop: 3, place: Server }, Lossy { lost: 1, sent: 3 }, VpnUp { names: [\"tun0\"] }, "
            "ModDamaged { id: \"1559212036\", name: \"C\\\"F\" }]; "
            "server queries Some(LinkStats { sent: 3, lost: 1, ping_ms: Some(44), spread_ms: Some(0) }); "
            "cdn Answered, steam Refused, clock -3 s; proxy Some(false); hosts file []; "
            "interfaces [eth0 (route), tun0 (tunnel)]; trace [192.168.1.1 3/3 | * 0/3 | 203.0.113.9 2/3 end]; "
            "battleye service None, disk free 12.3 GB, memory ?, page file None, documents in cloud None, "
            "foreign dlls [], firewall blocks [], damaged mods [DamagedMod { id: \"1559212036\", name: \"C\\\"F\" }], "
            "defender threats [], folder access blocked [], game (None, 0)");

  // Facts with nothing filled in must give no findings, and each unknown value needs its own
  // placeholder, such as "not asked", "unread" or "not run", so that the log tells an unmeasured
  // fact from a measured one.
  CheckupFacts bare;
  EXPECT_EQ(checkup_log_line(bare, findings_from_facts(bare)),
            "connection check: found []; server queries None; cdn not asked, steam not asked, clock unknown; "
            "proxy None; hosts file []; interfaces [unread]; trace [not run]; battleye service None, disk free ?, "
            "memory ?, page file None, documents in cloud None, foreign dlls [], firewall blocks [], damaged mods [], "
            "defender threats [], folder access blocked [], game (None, 0)");
}

}  // namespace
}  // namespace kelo
