#include "voice/room_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace kelo::voice {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct Authority {
  std::string scheme;  // lower-cased, without "://"
  std::string host;    // lower-cased; an IPv6 literal without its brackets
  std::string port;    // as written after the host's ':', empty when none
  bool bracketed = false;
  bool user_info = false;
  bool valid = false;
};

Authority split(std::string_view address) {
  Authority a;
  const auto colon = address.find("://");
  if (colon == std::string_view::npos) return a;
  a.scheme = lower(address.substr(0, colon));
  std::string_view rest = address.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) {
    a.user_info = true;
    return a;
  }
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return a;
    const auto after = rest.substr(close + 1);
    if (!after.empty() && after.front() != ':') return a;
    a.host = lower(rest.substr(1, close - 1));
    a.bracketed = true;
    if (!after.empty()) a.port = std::string(after.substr(1));
  } else {
    const auto colon_at = rest.find(':');
    a.host = lower(rest.substr(0, colon_at));
    if (colon_at != std::string_view::npos) a.port = std::string(rest.substr(colon_at + 1));
  }
  a.valid = !a.host.empty();
  return a;
}

bool is_loopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace

std::string address_host(std::string_view address) {
  auto a = split(address);
  return a.valid ? a.host : std::string();
}

std::string address_authority(std::string_view address) {
  const Authority a = split(address);
  if (!a.valid) return {};
  std::string out = a.bracketed ? "[" + a.host + "]" : a.host;
  if (a.port.empty()) return out;
  if (a.port.size() > 5 || !std::all_of(a.port.begin(), a.port.end(), [](unsigned char c) { return std::isdigit(c); }))
    return {};
  const bool tls = a.scheme == "https" || a.scheme == "wss";
  const unsigned long port = std::stoul(a.port);
  if (port > 65535) return {};
  if (port == (tls ? 443UL : 80UL)) return out;
  return out + ":" + std::to_string(port);
}

tl::expected<void, std::string> check_room_address(std::string_view url, std::string_view voice_host) {
  const Authority a = split(url);
  if (a.user_info) return tl::unexpected(std::string("the room address may not carry user information"));
  if (!a.valid || (a.scheme != "wss" && a.scheme != "ws"))
    return tl::unexpected(std::string("the room address is not a wss:// address"));
  if (is_loopback(a.host)) return {};
  if (a.scheme != "wss") return tl::unexpected(std::string("the room address is not a wss:// address"));
  if (voice_host.empty() || a.host != lower(voice_host))
    return tl::unexpected(std::string("the room address is not on the community's voice server"));
  return {};
}

}  // namespace kelo::voice
