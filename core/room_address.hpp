// The one reading of a voice room's address ("wss://voice.example.org:7880/lk?region=eu"): the
// policy that decides which rooms may be joined and the client that dials them both take the
// host and port from here, so what was allowed is what is dialled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kelo {

struct RoomAddress {
  std::string scheme;  // lower-cased, without "://"
  std::string host;    // lower-cased; an IPv6 literal without brackets, in its canonical text
  bool ipv6 = false;   // the host was written as a bracketed IPv6 literal
  std::optional<std::uint16_t> port;  // none when the address names none (or an empty one)
  std::string path;                   // from the first "/" up to "?" or "#"; may be empty
  std::optional<std::string> query;   // after "?" up to "#", without the "?"
  friend bool operator==(const RoomAddress&, const RoomAddress&) = default;
};

enum class RoomAddressError {
  NoScheme,      // no "://"
  UserInfo,      // an "@" in the authority
  NoHost,        // an empty host
  UnclosedIpv6,  // "[" without "]"
  BadHost,       // a host that is neither a name of letters, digits, ".", "-", "_" nor an IPv6 literal
  BadPort,       // a port that is not 1 to 65535 in decimal digits
};

// The authority runs from after "://" to the first "/", "?" or "#". A host that is not bracketed
// ends at the first ":" and everything after that colon is the port; a bracketed host must be an
// IPv6 address. The scheme is read but not judged: that is the caller's rule.
tl::expected<RoomAddress, RoomAddressError> read_room_address(std::string_view url);

// "scheme://host[:port]path[?query]", the IPv6 host bracketed: reads back as the same address.
std::string room_address_text(const RoomAddress& address);

// "wss" and "https".
bool room_address_secure(const RoomAddress& address);
// The port as written, else 443 for a secure scheme and 80 otherwise.
std::uint16_t room_address_port(const RoomAddress& address);

// A host of this machine: "localhost", an IPv4 address in 127.0.0.0/8 written as four decimal
// numbers, or the IPv6 loopback address in any of its spellings. Letter case does not count.
bool is_loopback_host(std::string_view host);

}  // namespace kelo
