/*
 * Reduces an address to its host or authority, and decides whether a voice connect may use it. The
 * functions share no state: each reads the address afresh, and a failed read becomes an empty
 * string or, in the check, a fixed reason text.
 */
#include "voice/room_address.hpp"

#include <fmt/format.h>

#include "core/room_address.hpp"
#include "core/text.hpp"

namespace kelo::voice {

namespace {

bool has_tls(const RoomAddress& address) { return address.scheme == "https" || address.scheme == "wss"; }

constexpr std::string_view not_wss = "the room address is not a wss:// address";

// What is wrong with an address that does not read; none of the reasons repeats any of it.
std::string_view unreadable_reason(RoomAddressError error) {
  switch (error) {
    case RoomAddressError::NoScheme: return not_wss;
    case RoomAddressError::UserInfo: return "the room address may not carry user information";
    case RoomAddressError::NoHost: return "the room address names no host";
    case RoomAddressError::UnclosedIpv6: return "the room address's IPv6 host has no closing \"]\"";
    case RoomAddressError::BadHost: return "the room address's host is neither a name nor an IPv6 address";
    case RoomAddressError::BadPort: return "the room address's port is not a whole number from 1 to 65535";
  }
  return not_wss;
}

}  // namespace

std::string address_host(std::string_view address) {
  const auto read = read_room_address(address);
  return read ? read->host : std::string();
}

std::string address_authority(std::string_view address) {
  const auto read = read_room_address(address);
  if (!read) return {};
  // The read host carries no brackets, so an IPv6 one needs them back before a port can follow.
  std::string out = read->ipv6 ? "[" + read->host + "]" : read->host;
  // 443 is the default for https and wss, 80 for other schemes: wss with 443 drops the port, https
  // with 80 keeps ":80".
  if (!read->port || *read->port == (has_tls(*read) ? 443 : 80)) return out;
  return fmt::format("{}:{}", out, *read->port);
}

tl::expected<void, std::string> check_room_address(std::string_view url, std::string_view voice_host) {
  const auto read = read_room_address(url);
  if (!read) return tl::unexpected(std::string(unreadable_reason(read.error())));
  if (read->scheme != "wss" && read->scheme != "ws") return tl::unexpected(std::string(not_wss));
  // Must precede the next two tests, which would refuse plain ws and hosts other than
  // `voice_host`.
  if (is_loopback_host(read->host)) return {};
  if (read->scheme != "wss") return tl::unexpected(std::string(not_wss));
  // With no `voice_host` only loopback passes. The read host is already lower-case; the port is
  // not compared.
  if (voice_host.empty() || read->host != text::ascii_lower(voice_host))
    return tl::unexpected(std::string("the room address is not on the community's voice server"));
  return {};
}

}  // namespace kelo::voice
