// The address of a room server's signalling socket: what may be dialled, how the request line
// is formed, and whether a proxy stands between.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kelo::voice::room {

struct SignalAddress {
  bool secure = true;     // wss (TLS)
  std::string host;       // without brackets for IPv6
  std::uint16_t port = 443;
  std::string path;       // the address's path without a trailing '/', may be empty
  std::string query;      // the address's own query, without '?'; never shown
};

// Reads a room address by `read_room_address` (core/room_address.hpp), the reading the policy
// that allows a room takes too: "wss://" (or "https://"), and "ws://" (or "http://") only when
// the host is a loopback one. Error texts name at most the scheme and host, never the path's
// query.
tl::expected<SignalAddress, std::string> parse_signal_address(std::string_view url);

// The request target of the signalling socket: the path + "/rtc" with the token and the
// client's options in the query, the address's own query after them.
std::string signal_target(const SignalAddress& address, std::string_view token, bool auto_subscribe = true);

// "host:port", bracketing an IPv6 host.
std::string host_and_port(std::string_view host, std::uint16_t port);

std::string percent_encode(std::string_view text);

struct ProxyRoute {
  std::string host;
  std::uint16_t port = 1080;
  std::string authorization;  // the Proxy-Authorization value, empty without credentials
};

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The HTTP proxy to reach `address` through, from https_proxy / HTTPS_PROXY / all_proxy /
// ALL_PROXY, unless NO_PROXY (either case) covers the host; loopback hosts are never proxied.
// An error for a proxy we cannot speak to (not http://), rather than going around it.
tl::expected<std::optional<ProxyRoute>, std::string> choose_proxy(const SignalAddress& address, const EnvLookup& env);

// Whether a NO_PROXY list ("*", or comma-separated hosts and domain suffixes, ports ignored)
// covers `host`.
bool no_proxy_covers(std::string_view list, std::string_view host);

}  // namespace kelo::voice::room
