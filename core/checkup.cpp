/*
 * Derives a diagnosis from facts that the caller has gathered. findings_from_facts turns
 * CheckupFacts into a list of findings, and checkup_log_line writes the facts and the findings as
 * one line of text. Both work out the link statistics and the clock offset with the same helpers,
 * so the log shows the numbers that the findings rest on. The other functions interpret raw
 * inputs: a route trace, an HTTP date, hosts file text and firewall rules. No state is kept
 * between calls.
 */
#include "core/checkup.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/hosts_relay.hpp"
#include "core/json_out.hpp"
#include "core/list_helpers.hpp"
#include "core/text.hpp"

namespace kelo {

std::string_view probe_kind_name(ProbeKind kind) {
  // Indexed by the enumerator's value without a bounds check, so the names must follow the order
  // of ProbeKind, and a new kind needs its name here.
  static constexpr std::string_view names[] = {"Answered", "Dns", "TimedOut", "Refused", "Tls", "Failed"};
  return names[static_cast<std::size_t>(kind)];
}

// An empty sample is a query without an answer. For 30, none, 50, 40, 90 it counts 5 sent and 1
// lost, sorts the rest to 30, 40, 50, 90, takes index 4 / 2 = 2 as the ping, 50, and gives a
// spread of 90 - 50 = 40.
std::optional<LinkStats> link_stats_from_samples(const std::vector<std::optional<std::uint32_t>>& samples) {
  if (samples.empty()) return std::nullopt;
  std::vector<std::uint32_t> answered;
  for (const auto& s : samples)
    if (s) answered.push_back(*s);
  std::sort(answered.begin(), answered.end());
  LinkStats stats;
  stats.sent = static_cast<std::uint32_t>(samples.size());
  stats.lost = stats.sent - static_cast<std::uint32_t>(answered.size());
  // When no query was answered, ping and spread are not set, which is why findings_from_facts
  // tests each before use.
  if (!answered.empty()) {
    // The upper middle value for an even count.
    stats.ping_ms = answered[answered.size() / 2];
    // The slowest answer less the middle one. The sort makes back() the largest, so the unsigned
    // subtraction cannot wrap.
    stats.spread_ms = answered.back() - *stats.ping_ms;
  }
  return stats;
}

namespace {

std::vector<std::string_view> blank_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    // Trailing spaces leave the two positions equal; without this test they would add an empty
    // word.
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

std::optional<int> two_digits(std::string_view s) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return std::nullopt;
  return (s[0] - '0') * 10 + (s[1] - '0');
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1970-01-01 to the given civil date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, so that a leap day is the last day of
  // the counting year and does not shift the months after it.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down: January of
  // year 0 becomes y = -1, which gives era -1 and year 399 within it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March: the first of March gives 0, of April (153 + 2) / 5 = 31,
  // of May (306 + 2) / 5 = 61.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the values are era 4, year 369 and day
  // 306, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_http_date(std::string_view header) {
  const auto w = blank_words(header);
  // Only the six-word form with a GMT zone is read. The first word, the weekday, is not compared
  // with the date.
  if (w.size() != 6 || w[5] != "GMT") return std::nullopt;
  const auto day = two_digits(w[1]);
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto month_it = std::find(std::begin(months), std::end(months), w[2]);
  if (!day || month_it == std::end(months)) return std::nullopt;
  // The digits are checked first because atoi cannot report a failure; four digits also rule out
  // overflow.
  if (w[3].size() != 4 || !std::all_of(w[3].begin(), w[3].end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const std::int64_t year = std::atoi(std::string(w[3]).c_str());
  const std::string_view t = w[4];
  if (t.size() != 8 || t[2] != ':' || t[5] != ':') return std::nullopt;
  const auto hh = two_digits(t.substr(0, 2));
  const auto mm = two_digits(t.substr(3, 2));
  const auto ss = two_digits(t.substr(6, 2));
  // A leap second written as 60 is refused.
  if (!hh || !mm || !ss || *hh > 23 || *mm > 59 || *ss > 59) return std::nullopt;
  const auto month = static_cast<unsigned>(month_it - std::begin(months)) + 1;
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days_in_month = month_days[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (*day < 1 || *day > days_in_month) return std::nullopt;
  return days_from_civil(year, month, static_cast<unsigned>(*day)) * 86400 + *hh * 3600 + *mm * 60 + *ss;
}

namespace {

bool is_private(const std::array<std::uint8_t, 4>& a) {
  // The mask keeps the upper four bits of the second byte, so 172.16 to 172.31 match and 172.32
  // does not.
  return a[0] == 10 || (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
         (a[0] == 192 && a[1] == 168);
}

}  // namespace

// Finds the hop where the loss that reaches the target begins. From the target it steps back over
// answering hops for as long as they lose packets too. With 10/10, 8/10, 8/10 and 7/10 at the
// target it stops at the full first hop, so the loss starts at index 1 and hop 2 is reported.
std::optional<std::pair<std::uint32_t, LossPlace>> loss_from_trace(const std::vector<PathHop>& trace) {
  const auto target_it = std::find_if(trace.begin(), trace.end(), [](const PathHop& h) { return h.is_target; });
  // Loss has to show at the target itself. Hops on the way that drop answers while the target
  // answers in full do not matter.
  if (target_it == trace.end() || target_it->received >= target_it->sent) return std::nullopt;
  const auto target = static_cast<std::size_t>(target_it - trace.begin());
  std::size_t start = target;
  while (true) {
    std::optional<std::size_t> before;
    // The test runs before the decrement, so the unsigned index does not wrap at 0. Hops that
    // never answered are stepped over, as they say nothing about loss.
    for (std::size_t i = start; i-- > 0;)
      if (trace[i].received > 0) {
        before = i;
        break;
      }
    // Either no answering hop is left or the one found lost nothing, so the run of losing hops
    // ends at start.
    if (!before || trace[*before].received >= trace[*before].sent) break;
    start = *before;
  }
  if (start < target) {
    std::size_t answering = 0;
    for (std::size_t i = start; i <= target; ++i)
      if (trace[i].received > 0) ++answering;
    // Too few answering hops to tell loss along the path from a hop that rate-limits answers.
    if (answering < 3) return std::nullopt;
  }
  LossPlace place = LossPlace::Server;
  if (start != target) {
    if (start == 0) {
      place = LossPlace::Home;
    } else {
      // Stays at the target if no hop before it has a known public address; the loss is then put
      // down to the provider.
      std::size_t first_public = target;
      for (std::size_t i = 0; i < target; ++i)
        if (trace[i].address && !is_private(*trace[i].address)) {
          first_public = i;
          break;
        }
      // The first public hop and the one after it count as the provider. With the first public hop
      // at index 1, a start at 1 or 2 is Provider and 3 is Beyond.
      place = start <= first_public + 1 ? LossPlace::Provider : LossPlace::Beyond;
    }
  }
  // The index becomes a hop number that counts from 1.
  return std::pair{static_cast<std::uint32_t>(start + 1), place};
}

std::vector<std::string> overridden_hosts(std::string_view hosts_text, const std::vector<std::string>& watched) {
  // Lines that hosts_without_marked_lines drops are gone before the search, so they are not
  // reported as overrides.
  return hosts_file_overrides(hosts_without_marked_lines(hosts_text), watched);
}

namespace {

// Gives paths one spelling for comparison: "C:/Games/A.exe" and "c:\games\a.exe" come out equal.
std::string program_form(std::string_view path) {
  std::string s(text::trim_unicode_space(path));
  std::replace(s.begin(), s.end(), '/', '\\');
  return text::ascii_lower(s);
}

}  // namespace

// Reads a rule as fields of the form key=value between bars, in any order, and keeps the first
// value of each key it needs. The name returned comes from the matching entry of programs, in that
// entry's own spelling and without its folder.
std::optional<std::string> firewall_blocking_rule(std::string_view rule, const std::vector<std::string>& programs) {
  std::optional<std::string_view> action, active, app;
  std::size_t i = 0;
  // The last field ends at the end of the text, since min replaces npos there; i then becomes size
  // + 1 and the loop stops.
  while (i <= rule.size()) {
    const std::size_t bar = std::min(rule.find('|', i), rule.size());
    const std::string_view field = rule.substr(i, bar - i);
    if (const std::size_t eq = field.find('='); eq != std::string_view::npos) {
      const std::string_view key = field.substr(0, eq);
      const std::string_view value = field.substr(eq + 1);
      if (text::ascii_iequals(key, "Action") && !action) action = value;
      else if (text::ascii_iequals(key, "Active") && !active) active = value;
      else if (text::ascii_iequals(key, "App") && !app) app = value;
    }
    i = bar + 1;
  }
  // All three fields are required, so a blocking rule that names no program is not reported.
  if (!action || !active || !app || !text::ascii_iequals(*action, "block") || !text::ascii_iequals(*active, "true"))
    return std::nullopt;
  const std::string wanted = program_form(*app);
  for (const auto& program : programs) {
    if (program_form(program) != wanted) continue;
    const std::size_t sep = program.find_last_of("\\/");
    return sep == std::string::npos ? program : program.substr(sep + 1);
  }
  return std::nullopt;
}

std::vector<std::string> names_in_both(const std::vector<std::string>& rules, const std::vector<std::string>& programs) {
  std::vector<std::string> names;
  for (const auto& rule : rules)
    if (auto name = firewall_blocking_rule(rule, programs)) names.push_back(std::move(*name));
  // unique removes only neighbours, hence the sort. Several rules that block one program give one
  // name, and so do programs with the same file name in different folders.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

namespace {

// A probe that was not made is not a failure; callers test for that case on their own.
bool failed(const std::optional<WebProbe>& probe) { return probe && probe->kind != ProbeKind::Answered; }

std::optional<std::int64_t> server_time(const std::optional<WebProbe>& probe) {
  if (!probe || probe->kind != ProbeKind::Answered || !probe->date) return std::nullopt;
  return parse_http_date(*probe->date);
}

// Positive when the local clock is ahead. The second probe is the fallback when the first has no
// answer or no readable date.
std::optional<std::int64_t> clock_offset(const CheckupFacts& f) {
  auto at = server_time(f.cdn);
  if (!at) at = server_time(f.steam);
  if (!at) return std::nullopt;
  return f.now - *at;
}

}  // namespace

std::vector<Finding> findings_from_facts(const CheckupFacts& f) {
  std::vector<Finding> out;
  const auto stats = link_stats_from_samples(f.server_samples);
  const bool cdn_failed = failed(f.cdn);
  const bool steam_failed = failed(f.steam);

  bool offline = false;
  if (cdn_failed && steam_failed) {
    offline = true;
    // Name lookup is blamed only if both probes failed on it; one lookup failure beside a timeout
    // is NoInternet.
    const bool dns = f.cdn->kind == ProbeKind::Dns && f.steam->kind == ProbeKind::Dns;
    out.push_back(Finding::of(dns ? FindingKind::DnsFails : FindingKind::NoInternet));
  } else {
    // The other probe must have been made, and in this branch it then answered. A lone failed
    // probe could just as well mean that there is no connection at all, so it gives no finding.
    if (cdn_failed && f.steam) out.push_back(Finding::of(FindingKind::CdnUnreachable));
    if (steam_failed && f.cdn) out.push_back(Finding::of(FindingKind::SteamUnreachable));
  }
  // With no connection at all a silent server says nothing about the server, so this is skipped.
  if (!offline && stats && stats->lost == stats->sent) {
    const FindingKind kind = f.server_state == 0   ? FindingKind::ServerClosed
                             : f.server_state == 2 ? FindingKind::ServerNoAnswer
                                                   : FindingKind::ServerSilent;
    out.push_back(Finding::of(kind));
  }
  // A proxy is worth reporting only beside a failed probe.
  if (f.proxy.value_or(false) && (cdn_failed || steam_failed)) out.push_back(Finding::of(FindingKind::ProxyOn));
  if (!f.hosts_override.empty()) out.push_back(Finding::with_names(FindingKind::HostsOverride, f.hosts_override));
  if (f.trace)
    if (const auto loss = loss_from_trace(*f.trace)) out.push_back(Finding::loss_from(loss->first, loss->second));
  if (stats && stats->lost != stats->sent) {
    // Ten percent or more, in whole numbers: 1 lost of 10 gives 100 >= 100 and is reported, 1 of
    // 11 gives 100 >= 110 and is not.
    if (stats->lost > 0 && stats->lost * 100u >= stats->sent * 10u) out.push_back(Finding::lossy(stats->lost, stats->sent));
    if (stats->ping_ms && *stats->ping_ms >= 150) out.push_back(Finding::high_ping(*stats->ping_ms));
    if (stats->spread_ms && *stats->spread_ms >= 60) out.push_back(Finding::jumpy(*stats->spread_ms));
  }
  if (f.adapters) {
    std::vector<std::string> tunnels, routed;
    bool any_on_route = false;
    for (const auto& a : *f.adapters) {
      any_on_route = any_on_route || a.on_route;
      if (!a.tunnel) continue;
      tunnels.push_back(a.name);
      if (a.on_route) routed.push_back(a.name);
    }
    // Tunnels that carry the route are named alone. Otherwise every tunnel is listed, as VpnUp if
    // some other adapter is on the route and as VpnOn if none is marked so.
    if (!routed.empty()) out.push_back(Finding::with_names(FindingKind::VpnRoute, std::move(routed)));
    else if (!tunnels.empty())
      out.push_back(Finding::with_names(any_on_route ? FindingKind::VpnUp : FindingKind::VpnOn, std::move(tunnels)));
  }
  // A difference of up to 120 seconds either way is tolerated.
  if (const auto offset = clock_offset(f); offset && (*offset >= 121 || *offset <= -121))
    out.push_back(Finding::clock_off(*offset));

  if (f.battleye_service) {
    const ServiceState s = *f.battleye_service;
    // A missing service matters only where it is expected; a stopped one gives no finding.
    if (s == ServiceState::Disabled || s == ServiceState::Broken || (s == ServiceState::Missing && f.battleye_expected))
      out.push_back(Finding::battleye_service(s));
  }
  if (!f.foreign_dlls.empty()) out.push_back(Finding::with_names(FindingKind::ForeignDlls, f.foreign_dlls));
  // 9,765,625 * 1024 is 10,000,000,000, so the limit is exactly 10 GB in decimal units; one byte
  // less is reported.
  if (f.disk_free && *f.disk_free / 1024 < 9'765'625) out.push_back(Finding::disk_low(*f.disk_free));
  // The shift gives whole GiB rounded down: 6.9 becomes 6 and is reported, 7.0 is not.
  if (f.memory_total && (*f.memory_total >> 30) < 7) out.push_back(Finding::memory_low(*f.memory_total));
  if (!f.defender_threats.empty()) out.push_back(Finding::with_names(FindingKind::DefenderThreat, f.defender_threats));
  if (!f.folder_access_blocked.empty())
    out.push_back(Finding::with_names(FindingKind::FolderAccessBlocked, f.folder_access_blocked));
  for (const auto& mod : f.damaged_mods) out.push_back(Finding::mod_damaged(mod.id, mod.name));
  if (!f.firewall_blocks.empty()) out.push_back(Finding::with_names(FindingKind::FirewallBlocks, f.firewall_blocks));
  if (f.page_file && !*f.page_file) out.push_back(Finding::of(FindingKind::PageFileOff));
  if (f.documents_in_cloud.value_or(false)) out.push_back(Finding::of(FindingKind::DocumentsInCloud));
  // Reported from the 120th second on, so a game that is still starting is not called stuck at
  // once.
  if (f.game_state && (*f.game_state == CheckupGameState::NoWindow || *f.game_state == CheckupGameState::Hung) &&
      f.game_state_seconds > 119)
    out.push_back(Finding::of(FindingKind::GameStuck));
  return out;
}

namespace {

std::string optional_bool(const std::optional<bool>& b) {
  if (!b) return "None";
  return *b ? "Some(true)" : "Some(false)";
}

std::string optional_number(const std::optional<std::uint32_t>& n) {
  return n ? fmt::format("Some({})", *n) : std::string("None");
}

std::string gigabytes(const std::optional<std::uint64_t>& bytes) {
  if (!bytes) return "?";
  // One decimal, rounded half up, in whole-number arithmetic.
  const std::uint64_t tenths = (*bytes + 50'000'000) / 100'000'000;
  return fmt::format("{}.{} GB", tenths / 10, tenths % 10);
}

std::string probe_text(const std::optional<WebProbe>& p) {
  return p ? std::string(probe_kind_name(p->kind)) : std::string("not asked");
}

std::string service_text(const std::optional<ServiceState>& s) {
  // Looked up by the enumerator's value, so the order must stay that of ServiceState.
  static constexpr std::string_view names[] = {"Missing", "Disabled", "Broken", "Stopped", "Running"};
  return s ? fmt::format("Some({})", names[static_cast<std::size_t>(*s)]) : std::string("None");
}

std::string game_text(const std::optional<CheckupGameState>& g, std::uint64_t seconds) {
  // The same rule ties this table to CheckupGameState.
  static constexpr std::string_view names[] = {"NoProcess", "NoWindow", "Hung", "Fine"};
  const std::string state = g ? fmt::format("Some({})", names[static_cast<std::size_t>(*g)]) : std::string("None");
  return fmt::format("({}, {})", state, seconds);
}

}  // namespace

std::string link_stats_debug(const std::optional<LinkStats>& s) {
  if (!s) return "None";
  return fmt::format("Some(LinkStats {{ sent: {}, lost: {}, ping_ms: {}, spread_ms: {} }})", s->sent, s->lost,
                     optional_number(s->ping_ms), optional_number(s->spread_ms));
}

std::string checkup_log_line(const CheckupFacts& f, const std::vector<Finding>& findings) {
  const auto stats = link_stats_from_samples(f.server_samples);
  const auto offset = clock_offset(f);
  // The sign is always written, so "+130 s" reads as a local clock that is ahead.
  const std::string clock = offset ? fmt::format("{:+} s", *offset) : std::string("unknown");

  // Tells adapters that could not be listed from an empty list, which prints as nothing between
  // the brackets.
  std::string interfaces = "unread";
  if (f.adapters) {
    std::vector<std::string> items;
    for (const auto& a : *f.adapters)
      items.push_back(a.name + (a.tunnel ? " (tunnel)" : "") + (a.on_route ? " (route)" : ""));
    interfaces = fmt::format("{}", fmt::join(items, ", "));
  }
  std::string trace = "not run";
  if (f.trace) {
    std::vector<std::string> items;
    for (const auto& h : *f.trace) {
      const std::string address =
          h.address ? fmt::format("{}.{}.{}.{}", (*h.address)[0], (*h.address)[1], (*h.address)[2], (*h.address)[3])
                    : std::string("*");
      // Each hop reads as address, answers received out of probes sent, and " end" at the target;
      // a hop without an address shows "*".
      items.push_back(fmt::format("{} {}/{}{}", address, h.received, h.sent, h.is_target ? " end" : ""));
    }
    trace = fmt::format("{}", fmt::join(items, " | "));
  }
  std::vector<std::string> mods;
  for (const auto& m : f.damaged_mods)
    mods.push_back(fmt::format("DamagedMod {{ id: {}, name: {} }}", text::debug_quote(m.id), text::debug_quote(m.name)));

  // Arguments fill the placeholders by position, so a new fact has to be added at the same place
  // in the text and in the argument list.
  return fmt::format(
      "connection check: found {}; server queries {}; cdn {}, steam {}, clock {}; proxy {}; hosts file {}; "
      "interfaces [{}]; trace [{}]; battleye service {}, disk free {}, memory {}, page file {}, documents in cloud "
      "{}, foreign dlls {}, firewall blocks {}, damaged mods [{}], defender threats {}, folder access blocked {}, "
      "game {}",
      json::debug_form(findings), link_stats_debug(stats), probe_text(f.cdn), probe_text(f.steam), clock,
      optional_bool(f.proxy), json::debug_form(f.hosts_override), interfaces, trace, service_text(f.battleye_service),
      gigabytes(f.disk_free), gigabytes(f.memory_total), optional_bool(f.page_file), optional_bool(f.documents_in_cloud),
      json::debug_form(f.foreign_dlls), json::debug_form(f.firewall_blocks), fmt::join(mods, ", "),
      json::debug_form(f.defender_threats), json::debug_form(f.folder_access_blocked),
      game_text(f.game_state, f.game_state_seconds));
}

}  // namespace kelo
