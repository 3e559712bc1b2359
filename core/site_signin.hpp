// The pure rules of the browser sign-in: the site's addresses, the attempt's random values and
// the PKCE challenge (S256), and how the loopback callback's target and query are read. None of
// them waits, keeps state or logs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelo {

// The built-in site address, checked once at start: white space trimmed, then "https://", a
// non-empty host, ASCII only, at most 256 bytes, a final "/", and no control character, space,
// '#', '?', '@' or backslash. Nothing means this build has no sign-in.
std::optional<std::string> parse_site_base_url(std::string_view text);

// The site's addresses below a checked base. The values of the start address are URL-safe by
// construction and inserted as they are.
std::string signin_start_url(std::string_view site_base, std::uint16_t port, std::string_view state,
                             std::string_view challenge);
std::string token_url(std::string_view site_base);
std::string logout_url(std::string_view site_base);
std::string account_url(std::string_view site_base);

// Base64 (standard alphabet) with '+' as '-', '/' as '_' and no '=' fill.
std::string base64url_nopad(std::span<const std::uint8_t> bytes);
std::string base64url_nopad(std::string_view bytes);

// The S256 code challenge: base64url_nopad of the SHA-256 digest of the verifier's bytes.
std::string pkce_challenge(std::string_view verifier);

// Bytes drawn from the system's secure random source for one attempt.
inline constexpr std::size_t signin_random_bytes = 64;

// The random values of one attempt, 43 URL-safe characters each.
struct SigninSecrets {
  std::string state;      // sent to the site and expected back in the callback
  std::string verifier;   // kept until the token exchange
  std::string challenge;  // sent to the site in place of the verifier
};

// state from bytes 0..31, verifier from bytes 32..63, challenge from the verifier.
SigninSecrets signin_secrets(std::span<const std::uint8_t, signin_random_bytes> random);

// Equal length and equal bytes, looking at every byte whatever the earlier ones gave, so the
// time taken tells nothing about how much of a guess was right.
bool constant_time_equal(std::string_view a, std::string_view b);

// The loopback server's gate: among the query's '&'-separated pieces exactly one begins with
// "state=", and its value equals `expected` (constant time, no percent-decoding).
bool callback_state_matches(std::string_view query, std::string_view expected);

// The callback path: "/callback" gives an empty query, "/callback?{q}" gives q; anything else
// (another path, "/callback/", "/Callback") gives nothing.
std::optional<std::string> parse_callback_target(std::string_view target);

enum class CallbackVerdictKind {
  Code,      // the site granted the sign-in; `code` is the authorization code
  Declined,  // the player refused on the site ("error=access_denied")
  SiteError, // the site reported another error
  Mismatch,  // not a well-formed callback of this attempt
};

struct CallbackVerdict {
  CallbackVerdictKind kind = CallbackVerdictKind::Mismatch;
  std::string code;  // only with Code
  friend bool operator==(const CallbackVerdict&, const CallbackVerdict&) = default;
};

// Reads a query that passed the gate: every piece "name=value" with a name of "code", "state"
// or "error" (each at most once) and a value of 1 to 256 bytes of ASCII letters, digits, '-',
// '.', '_' and '~'; the state equal to `expected`; exactly one of code and error.
CallbackVerdict parse_callback_query(std::string_view query, std::string_view expected);

// The token exchange's body: {"code":…,"code_verifier":…}, compact.
std::string token_request_body(std::string_view code, std::string_view verifier);

}  // namespace kelo
