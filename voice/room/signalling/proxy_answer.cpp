/*
 * Judges a proxy's CONNECT answer by its status line and, on a refusal, quotes at most 200 bytes
 * of that line.
 */
#include "voice/room/signalling/proxy_answer.hpp"

#include <fmt/format.h>

namespace kelo::voice::room {

tl::expected<void, std::string> read_proxy_answer(std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const bool version = line.starts_with("HTTP/1.0 ") || line.starts_with("HTTP/1.1 ");
  // Both prefixes are 9 characters long: "HTTP/1.1 200 OK" leaves "200 OK", while a leftover
  // "2000" fails the space test.
  const std::string_view rest = version ? line.substr(9) : std::string_view();
  if (rest.starts_with("200") && (rest.size() == 3 || rest[3] == ' ')) return {};
  std::string shown(line.substr(0, 200));
  for (char& c : shown) {
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return tl::unexpected(fmt::format("the proxy refused the tunnel: {}", shown));
}

}  // namespace kelo::voice::room
