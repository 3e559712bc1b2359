/*
 * Reads a room URL into scheme, host, port, path and query, writes it back as text, and answers
 * whether it is encrypted, which port applies and whether a host is this machine. Reading
 * normalises the case of scheme and host and the spelling of IPv6 literals, and the other
 * functions build on that form.
 */
#include "core/room_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/text.hpp"

namespace kelo {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// The canonical text of an IPv6 literal; none when it is not one.
std::optional<std::string> canonical_ipv6(std::string_view text) {
  // `INET6_ADDRSTRLEN` counts the terminating null, so the longest text accepted has 45
  // characters. The copy is needed because `inet_pton` wants a null-terminated string.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  in6_addr address{};
  if (inet_pton(AF_INET6, copy.c_str(), &address) != 1) return std::nullopt;
  char out[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &address, out, sizeof out) == nullptr) return std::nullopt;
  return std::string(out);
}

}  // namespace

tl::expected<RoomAddress, RoomAddressError> read_room_address(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return tl::unexpected(RoomAddressError::NoScheme);
  RoomAddress out;
  out.scheme = text::ascii_lower(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  // The authority ends at the first "/", "?" or "#", so an "@" further on, in a path or query, is
  // not taken for user info.
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return tl::unexpected(RoomAddressError::UserInfo);

  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return tl::unexpected(RoomAddressError::UnclosedIpv6);
    const auto after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return tl::unexpected(RoomAddressError::BadHost);
    const auto literal = authority.substr(1, close - 1);
    if (literal.empty()) return tl::unexpected(RoomAddressError::NoHost);
    auto canonical = canonical_ipv6(literal);
    if (!canonical) return tl::unexpected(RoomAddressError::BadHost);
    // The host is stored without brackets and in canonical form: "[0:0:0:0:0:0:0:1]" gives "::1".
    // The `ipv6` flag tells `room_address_text` to put the brackets back.
    out.host = std::move(*canonical);
    out.ipv6 = true;
    has_port = !after.empty();
    if (has_port) port_text = after.substr(1);
  } else {
    // The first colon ends the name, so an IPv6 literal without brackets is not accepted: "::1"
    // has an empty name and gives `NoHost`.
    const auto colon = authority.find(':');
    const auto name = authority.substr(0, colon);
    if (name.empty()) return tl::unexpected(RoomAddressError::NoHost);
    if (!std::all_of(name.begin(), name.end(), is_name_char)) return tl::unexpected(RoomAddressError::BadHost);
    out.host = text::ascii_lower(name);
    has_port = colon != std::string_view::npos;
    if (has_port) port_text = authority.substr(colon + 1);
  }
  // An empty port, as in "host:", is accepted and leaves `port` unset, as if there were no colon.
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // `from_chars` stops at the first character that is not a digit, so the end must be checked
    // too: "80a" would otherwise pass as 80.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535)
      return tl::unexpected(RoomAddressError::BadPort);
    out.port = static_cast<std::uint16_t>(value);
  }

  // The fragment is dropped, so `room_address_text` does not give it back.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    out.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  out.path = std::string(rest);
  return out;
}

std::string room_address_text(const RoomAddress& address) {
  std::string out = address.scheme + "://" + (address.ipv6 ? "[" + address.host + "]" : address.host);
  if (address.port) out += fmt::format(":{}", *address.port);
  out += address.path;
  if (address.query) out += "?" + *address.query;
  return out;
}

// The comparison is case-sensitive and relies on the lower-cased scheme that `read_room_address`
// stores.
bool room_address_secure(const RoomAddress& address) {
  return address.scheme == "wss" || address.scheme == "https";
}

std::uint16_t room_address_port(const RoomAddress& address) {
  return address.port.value_or(room_address_secure(address) ? 443 : 80);
}

bool is_loopback_host(std::string_view host) {
  if (host.find('\0') != std::string_view::npos) return false;
  const std::string lower = text::ascii_lower(host);
  if (lower == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  // IPv6 text is expected without brackets, as `RoomAddress` holds it, and only ::1 matches. Other
  // names are not resolved and give false.
  if (inet_pton(AF_INET6, lower.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace kelo
