// How the machine reaches the network, for the connection checkup and the in-game link
// monitor: adapters and tunnels, the adapter of the route to an address, traffic counters,
// proxy variables, the hosts file and name resolution. Readers only; what cannot be read is
// absent. The kernel folders are parameters so that tests can hand in a fake tree.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

inline constexpr std::string_view sys_class_net = "/sys/class/net";

struct Adapter {
  std::string name;
  bool tunnel = false;
  bool on_route = false;  // carries the route to the caller's target address

  friend bool operator==(const Adapter&, const Adapter&) = default;
};

struct AdapterCounters {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bad = 0;  // received with errors plus dropped, saturating

  friend bool operator==(const AdapterCounters&, const AdapterCounters&) = default;
};

// An IPv4 or IPv6 address.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// An unbracketed address literal, or nothing.
std::optional<IpAddress> parse_ip_address(std::string_view text);
// Dotted IPv4 or compressed IPv6.
std::string ip_address_text(const IpAddress& address);

std::optional<std::vector<Adapter>> list_adapters(
    const std::optional<std::string>& target_host,
    const std::filesystem::path& net_root = sys_class_net);
std::optional<Adapter> read_adapter(const std::filesystem::path& entry,
                                    const std::optional<std::string>& route_interface_name);
std::optional<AdapterCounters> adapter_counters(std::string_view name,
                                                const std::filesystem::path& net_root = sys_class_net);

// The interface of the route to `address`, asked of "ip -o route get". An "ip" that has not
// answered within `limit` is killed and the answer is none.
std::optional<std::string> route_interface(const IpAddress& address,
                                           std::chrono::milliseconds limit = std::chrono::seconds(5));
std::optional<IpAddress> resolve_host(std::string_view host);

bool proxy_configured();
std::optional<std::string> read_hosts_file(const std::filesystem::path& path = "/etc/hosts");

// A trimmed unsigned decimal number (`parse_u64_text`) read from folder/name.
std::optional<std::uint64_t> read_u64_file(const std::filesystem::path& folder, std::string_view name);

}  // namespace kelo
