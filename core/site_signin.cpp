/*
 * Builds and reads the texts that pass between the launcher, the site and the loopback server
 * during one browser sign-in. Random bytes become a state, a verifier and its challenge; state and
 * challenge go into the start address, while the verifier stays behind until token_request_body
 * pairs it with the returned code. On the way back parse_callback_target cuts out the query,
 * callback_state_matches looks only at its state, and parse_callback_query applies the full
 * grammar. Nothing is remembered between calls, so the caller must hold the state and the
 * verifier.
 */
#include "core/site_signin.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/image_data_url.hpp"
#include "core/json_write.hpp"
#include "core/text.hpp"

namespace kelo {

namespace {

constexpr std::size_t max_site_base_bytes = 256;
constexpr std::size_t max_callback_value_bytes = 256;


// The unreserved characters of a URL: a value made of them needs no percent-decoding before it is
// compared or copied. They include the whole output alphabet of base64url_nopad.
bool is_callback_value_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::optional<std::string> parse_site_base_url(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  const std::string_view base = text::trim_unicode_space(text);
  if (!base.starts_with(scheme)) return std::nullopt;
  const std::string_view rest = base.substr(scheme.size());
  if (rest.empty() || rest.front() == '/') return std::nullopt;
  // The address functions append their path directly to the base, so without the final '/' the
  // host name would run into "auth".
  if (base.size() > max_site_base_bytes || base.back() != '/') return std::nullopt;
  for (char ch : base) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 0x7f || c <= 0x20 || c == 0x7f) return std::nullopt;
    // A '?' or '#' would move the appended path into the query or fragment, and '@' would turn the
    // text before it into user information instead of the host.
    if (c == '#' || c == '?' || c == '@' || c == '\\') return std::nullopt;
  }
  return std::string(base);
}

std::string signin_start_url(std::string_view site_base, std::uint16_t port, std::string_view state,
                             std::string_view challenge) {
  return fmt::format("{}auth/launcher/start?port={}&state={}&code_challenge={}&code_challenge_method=S256",
                     site_base, port, state, challenge);
}

std::string token_url(std::string_view site_base) { return fmt::format("{}auth/launcher/token", site_base); }
std::string logout_url(std::string_view site_base) { return fmt::format("{}auth/launcher/logout", site_base); }
std::string account_url(std::string_view site_base) { return fmt::format("{}auth/me", site_base); }

std::string base64url_nopad(std::string_view bytes) {
  // 32 bytes encode to 44 characters with one '=' at the end, so 43 remain.
  std::string out = encode_base64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

std::string base64url_nopad(std::span<const std::uint8_t> bytes) {
  return base64url_nopad(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // SHA-256 of an in-memory text cannot fail short of memory exhaustion.
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return base64url_nopad(std::span<const std::uint8_t>(digest.data(), length));
}

SigninSecrets signin_secrets(std::span<const std::uint8_t, signin_random_bytes> random) {
  SigninSecrets s;
  // The state travels through the browser, so it shares no bytes with the verifier.
  s.state = base64url_nopad(random.subspan(0, 32));
  s.verifier = base64url_nopad(random.subspan(32, 32));
  s.challenge = pkce_challenge(s.verifier);
  return s;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences are OR-ed together, so a later equal byte cannot clear an earlier mismatch;
  // volatile keeps the compiler from leaving the loop early.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

bool callback_state_matches(std::string_view query, std::string_view expected) {
  constexpr std::string_view prefix = "state=";
  std::optional<std::string_view> state;
  for (std::string_view piece : text::split(query, "&")) {
    if (!piece.starts_with(prefix)) continue;
    // Two states are refused even if one of them is right: "state=a&state=b" never matches.
    if (state) return false;
    state = piece.substr(prefix.size());
  }
  return state && constant_time_equal(*state, expected);
}

std::optional<std::string> parse_callback_target(std::string_view target) {
  constexpr std::string_view path = "/callback";
  if (target == path) return std::string();
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos || target.substr(0, question) != path) return std::nullopt;
  return std::string(target.substr(question + 1));
}

CallbackVerdict parse_callback_query(std::string_view query, std::string_view expected) {
  const CallbackVerdict mismatch{};
  std::optional<std::string_view> code, state, error;
  for (std::string_view piece : text::split(query, "&")) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) return mismatch;
    const std::string_view name = piece.substr(0, equals);
    const std::string_view value = piece.substr(equals + 1);
    if (value.empty() || value.size() > max_callback_value_bytes ||
        !std::all_of(value.begin(), value.end(), is_callback_value_char)) {
      return mismatch;
    }
    std::optional<std::string_view>* slot = name == "code"    ? &code
                                            : name == "state" ? &state
                                            : name == "error" ? &error
                                                              : nullptr;
    // A null slot is an unknown name, a filled one a repeated name.
    if (slot == nullptr || slot->has_value()) return mismatch;
    *slot = value;
  }
  // Checked before the outcome is read, so a refusal carrying another attempt's state is a
  // Mismatch, not Declined.
  if (!state || !constant_time_equal(*state, expected)) return mismatch;
  // Equal means both or neither. Past this line exactly one is set, which is why *error may be
  // read once code is ruled out.
  if (code.has_value() == error.has_value()) return mismatch;
  if (code) return {CallbackVerdictKind::Code, std::string(*code)};
  if (*error == "access_denied") return {CallbackVerdictKind::Declined, {}};
  return {CallbackVerdictKind::SiteError, {}};
}

std::string token_request_body(std::string_view code, std::string_view verifier) {
  json::Out body = json::Out::object();
  body["code"] = std::string(code);
  body["code_verifier"] = std::string(verifier);
  return json::to_compact_text(body);
}

}  // namespace kelo
