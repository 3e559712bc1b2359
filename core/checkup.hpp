// The decisions of the connection and system checkup: what was measured (the facts), turned into
// findings, link statistics, the place where loss begins along a trace, the web server's clock,
// overridden host names, programs a firewall rule blocks, and the run's one log line. Pure rules;
// gathering the facts is the run's business.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/job_records.hpp"

namespace kelo {

// How one web probe ended.
enum class ProbeKind : std::uint8_t { Answered, Dns, TimedOut, Refused, Tls, Failed };
std::string_view probe_kind_name(ProbeKind kind);

struct WebProbe {
  ProbeKind kind = ProbeKind::Answered;
  std::optional<std::string> date;  // the answer's "Date" header, when printable
  friend bool operator==(const WebProbe&, const WebProbe&) = default;
};

// What the system reports of the game's window, where it reports anything.
enum class CheckupGameState : std::uint8_t { NoProcess, NoWindow, Hung, Fine };

struct CheckupAdapter {
  std::string name;
  bool tunnel = false;
  bool on_route = false;  // carries the route to the server under test
  friend bool operator==(const CheckupAdapter&, const CheckupAdapter&) = default;
};

struct DamagedMod {
  std::string id;
  std::string name;
  friend bool operator==(const DamagedMod&, const DamagedMod&) = default;
};

struct PathHop {
  std::uint32_t sent = 0;
  std::uint32_t received = 0;
  std::optional<std::array<std::uint8_t, 4>> address;
  bool is_target = false;
  friend bool operator==(const PathHop&, const PathHop&) = default;
};

struct CheckupFacts {
  std::optional<std::uint64_t> disk_free;
  std::optional<std::uint64_t> memory_total;
  std::vector<std::string> foreign_dlls;
  std::vector<std::string> firewall_blocks;
  std::vector<DamagedMod> damaged_mods;
  std::vector<std::string> defender_threats;
  std::vector<std::string> folder_access_blocked;
  std::optional<CheckupGameState> game_state;
  std::uint64_t game_state_seconds = 0;
  bool battleye_expected = false;
  std::optional<bool> page_file;
  std::optional<bool> documents_in_cloud;
  std::optional<ServiceState> battleye_service;
  std::vector<std::optional<std::uint32_t>> server_samples;  // round-trip ms, none when unanswered
  std::vector<std::string> hosts_override;
  std::optional<std::vector<CheckupAdapter>> adapters;
  std::optional<std::vector<PathHop>> trace;
  std::optional<WebProbe> cdn;
  std::optional<WebProbe> steam;
  std::int64_t now = 0;
  std::uint8_t server_state = 1;  // 0 closed, 1 silent, 2 no answer
  std::optional<bool> proxy;
};

std::optional<LinkStats> link_stats_from_samples(const std::vector<std::optional<std::uint32_t>>& samples);

// "Sun, 06 Nov 1994 08:49:37 GMT" as Unix seconds; none for any other shape or a date that
// does not exist.
std::optional<std::int64_t> parse_http_date(std::string_view header);

// Where loss begins along the path: the hop number counted from 1, and its place.
std::optional<std::pair<std::uint32_t, LossPlace>> loss_from_trace(const std::vector<PathHop>& trace);

// Watched names (or names under them) that the hosts file maps, leaving the launcher's own relay
// lines out; lower-cased, sorted, without repeats.
std::vector<std::string> overridden_hosts(std::string_view hosts_text, const std::vector<std::string>& watched);

// A rule "Action=Block|Active=TRUE|App=C:\...\DayZ_x64.exe|..." that blocks one of the game's
// programs: that program's file name.
std::optional<std::string> firewall_blocking_rule(std::string_view rule, const std::vector<std::string>& programs);
std::vector<std::string> names_in_both(const std::vector<std::string>& rules, const std::vector<std::string>& programs);

std::vector<Finding> findings_from_facts(const CheckupFacts& facts);

// "None", or "Some(LinkStats { sent: 20, lost: 1, ping_ms: Some(40), spread_ms: Some(3) })".
std::string link_stats_debug(const std::optional<LinkStats>& stats);

std::string checkup_log_line(const CheckupFacts& facts, const std::vector<Finding>& findings);

}  // namespace kelo
