/*
 * Checks the fields of a server record against fixed rules and turns the first broken one into a
 * ConfigError. validate_server drives the checks and passes names and passwords to
 * check_text_field, hosts to is_valid_host and keys to the public key parser.
 */
#include "core/server_validation.hpp"

#include <fmt/format.h>

#include "core/ipv6_text.hpp"
#include "core/server_id.hpp"
#include "core/signature.hpp"
#include "core/utf8.hpp"

namespace kelo {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_refused_text_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'"'; }

}  // namespace

tl::expected<void, ConfigError> check_text_field(std::string_view label, std::string_view value) {
  // Decoding first makes the limit count code points, not bytes: 64 two-byte letters pass.
  const std::vector<char32_t> chars = utf8::decode(value);
  bool ok = !chars.empty() && chars.size() <= max_text_field_chars;
  for (char32_t c : chars) ok = ok && !is_refused_text_char(c);
  if (!ok) return tl::unexpected(ConfigError::bad_text(std::string(label)));
  return {};
}

bool is_valid_host(std::string_view host) {
  if (host.empty()) return false;
  // A colon cannot occur in a host name here, so its presence selects the IPv6 rule; "host:80" is
  // therefore judged as an address.
  if (host.find(':') != std::string_view::npos) return is_ipv6_text(host);
  if (host.size() > max_host_name_bytes) return false;
  for (char c : host)
    if (!is_ascii_alnum(c) && c != '-' && c != '.') return false;
  return true;
}

tl::expected<void, ConfigError> validate_server(const Server& server) {
  // The id goes first because the later errors and labels, such as "eu1.name", are built from it.
  if (!is_server_id(server.id)) return tl::unexpected(ConfigError::bad_id(server.id));
  if (auto r = check_text_field(fmt::format("{}.name", server.id), server.name); !r) return r;
  if (!is_valid_host(server.host)) return tl::unexpected(ConfigError::bad_host(server.id));
  if (server.port == 0 || server.query_port == 0) return tl::unexpected(ConfigError::bad_port(server.id));
  // An absent password passes, but one that is present and empty is refused.
  if (server.password) {
    if (auto r = check_text_field(fmt::format("{}.password", server.id), *server.password); !r) return r;
  }
  for (const auto* key : {&server.passport_key, &server.showcase_key}) {
    if (*key && !parse_public_key(**key)) return tl::unexpected(ConfigError::bad_key(server.id));
  }
  return {};
}

}  // namespace kelo
