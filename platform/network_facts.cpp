/*
 * Gathers network state by reading small system files, asking the resolver and running "ip", and
 * hands each result back as a value or nothing. The longest path starts in list_adapters: it
 * resolves the target host, asks route_interface which interface leads there, then passes that
 * name to read_adapter for each folder entry to mark the matching one. Nothing is cached between
 * calls, so every call sees the present state, and list_adapters may block on both a name lookup
 * and a child process.
 */
#include "platform/network_facts.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "core/decimal.hpp"
#include "core/text.hpp"
#include "platform/child_env.hpp"
#include "platform/child_process.hpp"
#include "platform/system_file.hpp"

namespace kelo {

namespace {

constexpr std::size_t hosts_file_limit = 1'048'576;

constexpr std::string_view tunnel_prefixes[] = {"tun",    "tap",     "wg",     "ppp",
                                                "zt",     "utun",    "ipsec",  "proton",
                                                "mullvad", "nordlynx", "tailscale"};

}  // namespace

std::optional<std::uint64_t> read_u64_file(const std::filesystem::path& folder, std::string_view name) {
  const auto data = read_system_file(folder / name);
  if (!data) return std::nullopt;
  // Kernel number files end in a line break, so "1234\n" has to be trimmed before it is parsed.
  return parse_u64_text(text::trim_unicode_space(*data));
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  const std::string s(text);
  if (s.find('\0') != std::string::npos) return std::nullopt;
  IpAddress a;
  if (::inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
  a.v6 = true;
  if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) return a;
  return std::nullopt;
}

std::string ip_address_text(const IpAddress& address) {
  // Sized for the longest IPv6 text with its final zero, which covers IPv4 too. The zero fill
  // makes a failed conversion come out as an empty string.
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), buffer, sizeof buffer);
  return buffer;
}

std::optional<IpAddress> resolve_host(std::string_view host) {
  if (auto literal = parse_ip_address(host)) return literal;
  const std::string name(host);
  if (name.find('\0') != std::string::npos) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address again for other types.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name.c_str(), "0", &hints, &list) != 0 || list == nullptr) return std::nullopt;
  std::optional<IpAddress> first;
  std::optional<IpAddress> first_v4;
  for (addrinfo* p = list; p != nullptr; p = p->ai_next) {
    IpAddress a;
    if (p->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
      // Both socket structures hold the address in network byte order, the same layout inet_pton
      // writes, so resolved and literal addresses compare and print alike.
      std::memcpy(a.bytes.data(), &sin->sin_addr, 4);
      if (!first_v4) first_v4 = a;
    } else if (p->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
      a.v6 = true;
      std::memcpy(a.bytes.data(), &sin6->sin6_addr, 16);
    } else {
      continue;
    }
    if (!first) first = a;
  }
  ::freeaddrinfo(list);
  // IPv4 wins even when it was listed later: for the answers v6 A, v4 B, v4 C the result is B, and
  // A is returned when there is no IPv4 at all.
  return first_v4 ? first_v4 : first;
}

std::optional<std::string> route_interface(const IpAddress& address, std::chrono::milliseconds limit) {
  const std::string text = ip_address_text(address);
  // A program that cannot be run or exits with an error passes the turn to the next path. The
  // limit applies to each attempt anew, not to the loop as a whole.
  for (const char* program : {"ip", "/usr/sbin/ip", "/sbin/ip"}) {
    ChildCommand command;
    command.program = program;
    command.args = {"-o", "route", "get", text};
    scrub_child_env(command);
    const auto bounded = run_captured_within(command, limit);
    // A hung program was killed; the others would most likely hang the same way.
    if (!bounded) return std::nullopt;
    const auto& answer = *bounded;
    if (!answer || answer->exit_status != 0) continue;
    std::istringstream fields(text::utf8_lossy(answer->out));
    std::string field;
    while (fields >> field) {
      if (field == "dev") {
        std::string name;
        if (fields >> name) return name;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Adapter> read_adapter(const std::filesystem::path& entry,
                                    const std::optional<std::string>& route_interface_name) {
  Adapter adapter;
  adapter.name = text::utf8_lossy(entry.filename().native());
  if (adapter.name == "lo") return std::nullopt;
  if (const auto state = read_system_file(entry / "operstate")) {
    // Just "down" drops an adapter. An unreadable state or another word keeps it, which matters
    // for tunnels, as they often report "unknown" while working.
    if (text::trim_unicode_space(*state) == "down") return std::nullopt;
  }
  std::error_code ec;
  // Three tests run in turn, each when the one before found nothing: the tun_flags file, the type
  // number, then the name prefix. The error code overload makes a failed lookup count as absent
  // instead of throwing.
  bool tunnel = std::filesystem::exists(entry / "tun_flags", ec);
  if (!tunnel) {
    if (const auto type = read_system_file(entry / "type")) {
      const auto value = parse_u64_text(text::trim_unicode_space(*type));
      tunnel = value && (*value == 512 || *value == 65534);
    }
  }
  if (!tunnel) {
    // A plain, case-sensitive prefix match: "wg0" and "tun1" count as tunnels, "eth0" does not.
    tunnel = std::any_of(std::begin(tunnel_prefixes), std::end(tunnel_prefixes),
                         [&](std::string_view p) { return adapter.name.starts_with(p); });
  }
  adapter.tunnel = tunnel;
  adapter.on_route = route_interface_name && *route_interface_name == adapter.name;
  return adapter;
}

std::optional<std::vector<Adapter>> list_adapters(const std::optional<std::string>& target_host,
                                                  const std::filesystem::path& net_root) {
  std::optional<IpAddress> target;
  // A host that does not resolve leaves the target empty; the adapters are still listed, with
  // on_route false for each.
  if (target_host) target = resolve_host(*target_host);
  std::error_code ec;
  // Opened before the route is asked for, so an unreadable folder returns without starting a child
  // process.
  std::filesystem::directory_iterator it(net_root, ec);
  if (ec) return std::nullopt;
  std::optional<std::string> route;
  if (target) route = route_interface(*target);
  std::vector<Adapter> adapters;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto adapter = read_adapter(it->path(), route)) adapters.push_back(std::move(*adapter));
  }
  // Directory order is unspecified; sorting by name gives the same list for the same adapters.
  std::stable_sort(adapters.begin(), adapters.end(),
                   [](const Adapter& a, const Adapter& b) { return a.name < b.name; });
  return adapters;
}

std::optional<AdapterCounters> adapter_counters(std::string_view name,
                                                const std::filesystem::path& net_root) {
  // The name becomes one folder below net_root; an empty name, a dot name or one with a slash
  // would lead to a different folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::filesystem::path folder = net_root / std::string(name) / "statistics";
  const auto rx_bytes = read_u64_file(folder, "rx_bytes");
  if (!rx_bytes) return std::nullopt;
  const auto tx_bytes = read_u64_file(folder, "tx_bytes");
  if (!tx_bytes) return std::nullopt;
  const auto rx_errors = read_u64_file(folder, "rx_errors");
  if (!rx_errors) return std::nullopt;
  const auto rx_dropped = read_u64_file(folder, "rx_dropped");
  if (!rx_dropped) return std::nullopt;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Compares before adding, because the unsigned sum would wrap. With 10 dropped and max - 5
  // errors, the errors exceed max - 10, so the result is max.
  const std::uint64_t bad = *rx_errors > max - *rx_dropped ? max : *rx_errors + *rx_dropped;
  return AdapterCounters{*rx_bytes, *tx_bytes, bad};
}

bool proxy_configured() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || !text::is_valid_utf8(value)) continue;
    // A variable that is set but blank counts as unset, and the search goes on to the next name.
    if (!text::trim_unicode_space(value).empty()) return true;
  }
  return false;
}

std::optional<std::string> read_hosts_file(const std::filesystem::path& path) {
  const auto data = read_system_file(path, hosts_file_limit);
  if (!data) return std::nullopt;
  return text::utf8_lossy(*data);
}

}  // namespace kelo
