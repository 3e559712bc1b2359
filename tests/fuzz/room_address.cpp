// The one reader of a voice room's address, behind both the policy that allows a room and the
// client that dials it.
//  - an address that reads writes back to a text that reads the same;
//  - where an independent reader of RFC 3986 addresses (Boost.URL) reads the address too, both
//    find the same host, port, path and query; and an address it reads whose authority is a
//    plain name (letters, digits, ".", "-", "_") or an IPv6 literal, with no user information and
//    a port of 1 to 65535 or none, is read by ours as well (where Boost.URL reads a path that
//    does not start with "/" after the authority, which RFC 3986 does not allow, it is not
//    compared);
//  - a loopback host is "localhost", 127.0.0.0/8 or ::1 by the C library's reading of addresses.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/url/parse.hpp>
#include <boost/url/src.hpp>

#include "core/room_address.hpp"
#include "core/text.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

using namespace kelo;

bool plain_name(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

bool same_ipv6(std::string_view a, std::string_view b) {
  in6_addr x{}, y{};
  return inet_pton(AF_INET6, std::string(a).c_str(), &x) == 1 && inet_pton(AF_INET6, std::string(b).c_str(), &y) == 1 &&
         std::equal(std::begin(x.s6_addr), std::end(x.s6_addr), std::begin(y.s6_addr));
}

bool loopback_by_libc(const RoomAddress& address) {
  if (address.host == "localhost") return true;
  if (address.ipv6) {
    in6_addr a{};
    return inet_pton(AF_INET6, address.host.c_str(), &a) == 1 && IN6_IS_ADDR_LOOPBACK(&a);
  }
  in_addr a{};
  return inet_pton(AF_INET, address.host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url = fuzz::as_text(data, size);
  const auto ours = read_room_address(url);
  if (ours) {
    if (read_room_address(room_address_text(*ours)) != ours) fuzz::fault("an address does not read back");
    if (ours->host.empty() || ours->port == std::uint16_t{0}) fuzz::fault("an empty host or port 0");
    if (is_loopback_host(ours->host) != loopback_by_libc(*ours)) fuzz::fault("loopback misjudged");
  }

  const auto theirs = boost::urls::parse_uri(boost::core::string_view(url.data(), url.size()));
  if (!theirs || !theirs->has_authority()) return 0;
  const auto& u = *theirs;
  const bool ipv6 = u.host_type() == boost::urls::host_type::ipv6;
  const std::string host(u.encoded_host_address());
  const std::string port(u.port());
  // Boost.URL 1.81 also reads "host::", "host:443:1/" or "ws://127.0.0.120x50" as an authority
  // followed by a path that does not start with "/", which RFC 3986 does not allow after an
  // authority: such a reading is not held against ours.
  const std::string path(u.encoded_path());
  if (!path.empty() && path.front() != '/') return 0;
  const bool readable = !u.has_userinfo() && (ipv6 || plain_name(host)) && u.host_type() != boost::urls::host_type::ipvfuture &&
                        (port.empty() || (port.size() <= 5 && std::stoul(port) >= 1 && std::stoul(port) <= 65535));
  if (!ours) {
    if (readable) fuzz::fault("an address the independent reader reads is refused");
    return 0;
  }
  if (u.has_userinfo()) fuzz::fault("an address with user information was read");
  const bool same_host = ipv6 ? (ours->ipv6 && same_ipv6(ours->host, host)) : text::ascii_lower(host) == ours->host;
  if (!same_host) fuzz::fault("the host differs from an independent reading");
  if ((port.empty() ? std::nullopt : std::optional<std::uint16_t>(std::stoul(port))) != ours->port) {
    fuzz::fault("the port differs from an independent reading");
  }
  if (path != ours->path) fuzz::fault("the path differs from an independent reading");
  const std::optional<std::string> query = u.has_query() ? std::optional<std::string>(u.encoded_query()) : std::nullopt;
  if (query != ours->query) fuzz::fault("the query differs from an independent reading");
  return 0;
}
