// The rules every server record must pass before the launcher uses it.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/config_error.hpp"
#include "core/server.hpp"
#include "core/server_id.hpp"

namespace kelo {

inline constexpr std::size_t max_text_field_chars = 64;
inline constexpr std::size_t max_host_name_bytes = 253;

// 1 to 64 characters (code points), none a control character (U+0000..U+001F, U+007F..U+009F)
// or a double quote; otherwise BAD_TEXT naming `label`.
tl::expected<void, ConfigError> check_text_field(std::string_view label, std::string_view value);

// The host rule: an IPv6 address in standard text form when it holds ":", otherwise at most
// 253 bytes of ASCII letters, digits, "-" and ".". Empty is refused.
bool is_valid_host(std::string_view host);

// Checks, stopping at the first failure: id, name, host, ports, password, passport key, then
// showcase key.
tl::expected<void, ConfigError> validate_server(const Server& server);

}  // namespace kelo
