// Which room addresses a voice connect may use. The address and its token come from the page;
// the launcher only ever connects to the community's own voice server over TLS, or, plainly, to
// a server on this machine (the tests' rooms). Addresses are read by `read_room_address`
// (core/room_address.hpp), the reading the room client dials by too.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kelo::voice {

// The host of an origin or address ("https://voice.example.org:443" gives "voice.example.org"),
// lower-cased; empty when the address does not read.
std::string address_host(std::string_view address);

// The host and port of an origin as a content policy names it ("https://voice.example.org:8443"
// gives "voice.example.org:8443"); the scheme's default port is left out, an IPv6 literal keeps
// its brackets. Empty when the address has no valid host or carries user information.
std::string address_authority(std::string_view address);

// Accepts "wss://" on `voice_host` (compared without regard to case; any port) and "ws://" or
// "wss://" to a loopback host (127.0.0.0/8, [::1], localhost). Anything else, user information
// in the authority or an address that does not read included, gives a short reason naming what
// is wrong (the scheme, the host, the port, the user information) that never repeats the address.
tl::expected<void, std::string> check_room_address(std::string_view url, std::string_view voice_host);

}  // namespace kelo::voice
