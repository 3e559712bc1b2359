#include "core/hosts_relay.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"

namespace kelo {

std::optional<IpLiteral> parse_ip_literal(std::string_view text) {
  const std::string s(text);
  if (s.find('\0') != std::string::npos) return std::nullopt;
  IpLiteral ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

std::optional<HostsLine> parse_hosts_line(std::string_view line) {
  if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string> pieces;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < line.size()) {
    const std::size_t ws = text::white_space_length(line, i);
    if (ws > 0) {
      if (start != std::string_view::npos) pieces.emplace_back(line.substr(start, i - start));
      start = std::string_view::npos;
      i += ws;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) pieces.emplace_back(line.substr(start));
  if (pieces.size() < 2) return std::nullopt;
  HostsLine out;
  out.address = std::move(pieces.front());
  out.hosts.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
  return out;
}

namespace {

bool is_battleye_name(std::string_view host) {
  return std::any_of(battleye_host_names.begin(), battleye_host_names.end(),
                     [&](std::string_view name) { return text::ascii_iequals(host, name); });
}

}  // namespace

bool is_marked_hosts_line(std::string_view line) {
  if (line.find(hosts_relay_marker) == std::string_view::npos) return false;
  const auto parsed = parse_hosts_line(line);
  if (!parsed) return false;
  return std::all_of(parsed->hosts.begin(), parsed->hosts.end(), is_battleye_name);
}

std::vector<std::string_view> hosts_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool hosts_has_marked_lines(std::string_view hosts_text) {
  const auto lines = hosts_lines(hosts_text);
  return std::any_of(lines.begin(), lines.end(), is_marked_hosts_line);
}

bool relay_mapping_active(std::string_view hosts_text, std::string_view relay_address) {
  const auto relay = parse_ip_literal(text::trim_unicode_space(relay_address));
  if (!relay) return false;
  for (std::string_view line : hosts_lines(hosts_text)) {
    const auto parsed = parse_hosts_line(line);
    if (!parsed) continue;
    const bool names_cdn = std::any_of(parsed->hosts.begin(), parsed->hosts.end(), [](const std::string& h) {
      return text::ascii_iequals(h, battleye_cdn_host);
    });
    if (!names_cdn) continue;
    // The resolver takes the first mapping; a later one of ours would have no effect.
    if (!is_marked_hosts_line(line)) return false;
    const auto address = parse_ip_literal(parsed->address);
    return address && *address == *relay;
  }
  return false;
}

std::string hosts_without_marked_lines(std::string_view hosts_text) {
  std::string out;
  bool first = true;
  for (std::string_view line : hosts_lines(hosts_text)) {
    if (is_marked_hosts_line(line)) continue;
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

RelayFlags battleye_relay_state(const std::optional<std::string>& hosts_text,
                                const std::optional<std::string>& relay_address) {
  if (!hosts_text) return {};
  RelayFlags flags;
  flags.managed = hosts_has_marked_lines(*hosts_text);
  // A marked line with no usable relay address to compare against proves nothing.
  if (relay_address && parse_ip_literal(*relay_address))
    flags.active = relay_mapping_active(*hosts_text, *relay_address);
  return flags;
}

std::string hosts_relay_lines(std::string_view relay_address) {
  std::string out;
  for (std::string_view name : battleye_host_names)
    out += fmt::format("{} {} {}\n", relay_address, name, hosts_relay_marker);
  return out;
}

}  // namespace kelo
