/*
 * Turns a room URL into a checked address, builds the request target for the signalling connection
 * and decides whether to go through an HTTP proxy. The room URL is parsed first, because both the
 * target and the proxy choice work from the resulting address. Proxy settings come through a
 * lookup function passed in by the caller and have their own small authority parser, which, unlike
 * the room address, accepts credentials. Nothing here keeps state between calls; failures come
 * back as error text.
 */
#include "voice/room/signal_address.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "core/image_data_url.hpp"
#include "core/room_address.hpp"
#include "core/text.hpp"

namespace kelo::voice::room {

using text::ascii_lower;
using text::debug_quote;
using text::trim_ascii_space;

namespace {

// The pieces of a proxy setting's authority. `userinfo` is still percent-encoded, `host` has lost
// any IPv6 brackets, and `port` is empty when none was given.
struct Authority {
  std::string userinfo;
  std::string host;
  std::optional<std::uint16_t> port;
};

tl::expected<Authority, std::string> split_authority(std::string_view authority) {
  Authority out;
  // Splitting at the last '@' lets a raw '@' stay in the password: "u:p@x@host" gives userinfo
  // "u:p@x" and host "host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view port_text;
  // Brackets must be handled before looking for a port, since the colons inside an IPv6 address
  // would otherwise be taken for the port separator.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return tl::unexpected(std::string("unclosed IPv6 host"));
    out.host = std::string(authority.substr(1, close - 1));
    auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return tl::unexpected(std::string("bad host"));
      port_text = rest.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      authority = authority.substr(0, colon);
    }
    out.host = std::string(authority);
  }
  if (out.host.empty()) return tl::unexpected(std::string("no host"));
  // The allowed set keeps spaces, control characters and '%' out of the host.
  for (char c : out.host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':' || c == '_';
    if (!ok) return tl::unexpected(std::string("bad host"));
  }
  // A trailing colon with nothing after it, as in "proxy:", counts as no port.
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // `from_chars` stops at the first non-digit, so the end check is what rejects "80x"; the range
    // check rejects 0 and 65536.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return tl::unexpected(std::string("bad port"));
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  return out;
}

// Decodes each %XX into one byte. A malformed or cut-off escape is kept literally, so "100%" stays
// "100%" and "%zz" stays "%zz".
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      unsigned value = 0;
      auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (ec == std::errc() && end == text.data() + i + 3) {
        out.push_back(static_cast<char>(value));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

tl::expected<SignalAddress, std::string> parse_signal_address(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return tl::unexpected(std::string("the room address has no scheme"));
  const auto scheme = ascii_lower(url.substr(0, scheme_end));
  if (scheme != "wss" && scheme != "https" && scheme != "ws" && scheme != "http") {
    return tl::unexpected(fmt::format("the room address must start with wss://, not {}://", debug_quote(scheme)));
  }
  const auto read = read_room_address(url);
  if (!read) {
    // The messages never repeat the URL, which may hold credentials.
    switch (read.error()) {
      case RoomAddressError::UserInfo: return tl::unexpected(std::string("the room address must not carry credentials"));
      case RoomAddressError::NoHost: return tl::unexpected(std::string("the room address is not valid: no host"));
      case RoomAddressError::UnclosedIpv6: return tl::unexpected(std::string("the room address is not valid: unclosed IPv6 host"));
      case RoomAddressError::BadPort: return tl::unexpected(std::string("the room address is not valid: bad port"));
      default: return tl::unexpected(std::string("the room address is not valid: bad host"));
    }
  }
  SignalAddress out;
  out.secure = room_address_secure(*read);
  out.host = read->host;
  out.port = room_address_port(*read);
  out.query = read->query.value_or(std::string());
  // Trailing slashes go because `signal_target` appends "/rtc": "/" becomes empty and "/a/"
  // becomes "/a", so no double slash arises.
  std::string_view path = read->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  out.path = std::string(path);
  // The access token travels in the request target, so plain ws or http would expose it on the
  // network.
  if (!out.secure && !is_loopback_host(out.host)) {
    return tl::unexpected(fmt::format("an unencrypted room address is only allowed to this machine, not {}", out.host));
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  // Iterating as unsigned char keeps bytes above 127 positive, so each UTF-8 byte formats as two
  // hex digits: "é" becomes "%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string signal_target(const SignalAddress& address, std::string_view token, bool auto_subscribe) {
  auto target = fmt::format("{}/rtc?access_token={}&auto_subscribe={}&sdk=cpp&version=0.1.0&protocol=9&adaptive_stream=0",
                            address.path, percent_encode(token), auto_subscribe ? 1 : 0);
  // The address's own query goes last, joined with '&' because the target already has a '?'.
  if (!address.query.empty()) target += "&" + address.query;
  return target;
}

std::string host_and_port(std::string_view host, std::uint16_t port) {
  // A colon in the host means IPv6, which needs brackets to set the port apart: "::1" with 443
  // gives "[::1]:443".
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// Tells whether a comma-separated exclusion list covers the host, ignoring ASCII case. An entry
// matches the name itself and its subdomains; "*" matches everything.
bool no_proxy_covers(std::string_view list, std::string_view host) {
  const auto lower_host = ascii_lower(host);
  std::string_view rest = list;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto entry = trim_ascii_space(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string name = ascii_lower(entry);
    // A port on the entry does not narrow it; a bracketed IPv6 entry loses its brackets.
    if (!name.empty() && name.front() == '[') {
      auto close = name.find(']');
      name = name.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (auto colon = name.find(':'); colon != std::string::npos && name.find(':', colon + 1) == std::string::npos) {
      // Only a lone colon marks a port, so "example.com:8080" is cut while a bare "::1" stays
      // whole.
      name = name.substr(0, colon);
    }
    while (!name.empty() && name.front() == '.') name.erase(0, 1);
    if (name.empty()) continue;
    if (lower_host == name) return true;
    // The dot check keeps the match on a label boundary: "example.com" covers "api.example.com"
    // but not "badexample.com".
    if (lower_host.size() > name.size() && lower_host.ends_with(name) &&
        lower_host[lower_host.size() - name.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// An empty optional means connect directly; an error means a proxy is configured but unusable,
// which is not treated as a direct connection. Loopback and the exclusion lists are checked first,
// so a bad proxy setting does not matter for hosts that bypass it.
tl::expected<std::optional<ProxyRoute>, std::string> choose_proxy(const SignalAddress& address, const EnvLookup& env) {
  if (is_loopback_host(address.host)) return std::optional<ProxyRoute>();
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (auto list = env(name); list && no_proxy_covers(*list, address.host)) return std::optional<ProxyRoute>();
  }
  std::optional<std::string> setting;
  // Order is precedence: the scheme's own variable beats the general one. Uppercase HTTP_PROXY is
  // not read; under CGI a request's Proxy header can set that name.
  const std::vector<const char*> names = address.secure
                                             ? std::vector<const char*>{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}
                                             : std::vector<const char*>{"http_proxy", "all_proxy", "ALL_PROXY"};
  for (const char* name : names) {
    auto value = env(name);
    // A blank value does not count as set, so the search moves on to the next name.
    if (value && !trim_ascii_space(*value).empty()) {
      setting = std::string(trim_ascii_space(*value));
      break;
    }
  }
  if (!setting) return std::optional<ProxyRoute>();
  std::string_view text = *setting;
  if (auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    if (ascii_lower(text.substr(0, scheme_end)) != "http") {
      return tl::unexpected(std::string("the proxy setting names a kind of proxy this client cannot use (only http://)"));
    }
    text.remove_prefix(scheme_end + 3);
  }
  // Drops any path, query or fragment, so "proxy:3128/" parses as "proxy:3128".
  text = text.substr(0, text.find_first_of("/?#"));
  auto parsed = split_authority(text);
  if (!parsed) return tl::unexpected(fmt::format("the proxy setting is not valid: {}", parsed.error()));
  ProxyRoute route;
  route.host = parsed->host;
  route.port = parsed->port.value_or(1080);
  // Basic authentication encodes the raw credentials, so escapes are undone first: "u:p%40s" is
  // encoded as "u:p@s".
  if (!parsed->userinfo.empty()) route.authorization = "Basic " + encode_base64(percent_decode(parsed->userinfo));
  return std::optional<ProxyRoute>(std::move(route));
}

}  // namespace kelo::voice::room
