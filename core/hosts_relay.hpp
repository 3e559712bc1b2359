// The launcher's own lines in the system's hosts file: they point BattlEye's content host at the
// community's relay and carry a marker comment so that they can be told from lines of other
// tools. Text rules only; reading and writing the file happen elsewhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// BattlEye's content host comes first; the web host and the bare domain follow.
inline constexpr std::string_view battleye_cdn_host = "cdn.battleye.com";
inline constexpr std::array<std::string_view, 3> battleye_host_names = {battleye_cdn_host, "www.battleye.com",
                                                                        "battleye.com"};
// Compared exactly: a marker written in other letter case is not ours.
inline constexpr std::string_view hosts_relay_marker = "# KELO-Launcher";

struct HostsLine {
  std::string address;
  std::vector<std::string> hosts;  // at least one
  friend bool operator==(const HostsLine&, const HostsLine&) = default;
};

// An IPv4 or IPv6 address literal, the whole text.
struct IpLiteral {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const IpLiteral&, const IpLiteral&) = default;
};
std::optional<IpLiteral> parse_ip_literal(std::string_view text);

// The part before the first "#", split at runs of Unicode white space: the address and the host
// names. None for an empty or comment-only line, or an address without a name.
std::optional<HostsLine> parse_hosts_line(std::string_view line);

// A line the launcher wrote: the marker anywhere, and only BattlEye's names (any letter case).
bool is_marked_hosts_line(std::string_view line);

// The lines of a hosts text: cut at line feeds, a carriage return before a line feed dropped
// with it, no extra line after a final line feed.
std::vector<std::string_view> hosts_lines(std::string_view text);

bool hosts_has_marked_lines(std::string_view hosts_text);

// Whether the first line that maps BattlEye's content host is one of ours and points at the
// relay address (same address family and value). False when the relay text is no address.
bool relay_mapping_active(std::string_view hosts_text, std::string_view relay_address);
inline bool hosts_with_relay(std::string_view hosts_text, std::string_view relay_address) {
  return relay_mapping_active(hosts_text, relay_address);
}

// Every line that is not ours, joined with single line feeds and no final line feed.
std::string hosts_without_marked_lines(std::string_view hosts_text);

struct RelayFlags {
  bool active = false;   // the relay is in effect for the content host
  bool managed = false;  // the file holds at least one line of ours
  friend bool operator==(const RelayFlags&, const RelayFlags&) = default;
};

// Without a hosts text nothing is known: (false, false). Without a relay address that reads as an
// address a marked line cannot be in effect, so `active` stays false.
RelayFlags battleye_relay_state(const std::optional<std::string>& hosts_text,
                                const std::optional<std::string>& relay_address);

// The lines the launcher adds for a relay address, each ending with a line feed.
std::string hosts_relay_lines(std::string_view relay_address);

}  // namespace kelo
