// The HTTP proxy's answer to our CONNECT request: whether it opened the tunnel.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kelo::voice::room {

// The longest answer head read from a proxy.
inline constexpr std::size_t proxy_answer_max_bytes = 16384;

// The answer's head, up to and including its blank line (CR LF CR LF). The tunnel is open only
// when the status line is exactly "HTTP/1.0" or "HTTP/1.1", a space, "200", and either nothing or
// a space and a reason; the header lines after it are not read. Otherwise "the proxy refused the
// tunnel: {status line}", the line's bytes outside printable ASCII shown as "?".
tl::expected<void, std::string> read_proxy_answer(std::string_view head);

}  // namespace kelo::voice::room
