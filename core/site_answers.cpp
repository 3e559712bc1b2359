/*
 * Turns the site's HTTP status and body into a decision about the key or the account. A body is
 * first read into a plain answer struct through the field records below, then the rules on format,
 * identifier, key and avatar address are applied to that struct. Failures come back as empty
 * results or as an outcome, and the functions keep no state between calls beyond the constant
 * records.
 */
#include "core/site_answers.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/display_name.hpp"
#include "core/json_record.hpp"
#include "core/server_id.hpp"
#include "core/text.hpp"

namespace kelo {

inline const json::Record<TokenAnswer>& describe(json::Tag<TokenAnswer>) {
  static const json::Record<TokenAnswer> r{"TokenAnswer", json::UnknownKeys::Ignore, {
      json::required("format", &TokenAnswer::format),
      json::required("key", &TokenAnswer::key),
  }};
  return r;
}

// Maps the JSON names to the members. The number of fields here is repeated as kFields in
// parse_account_answer, and the two must change together.
inline const json::Record<AccountAnswer>& describe(json::Tag<AccountAnswer>) {
  static const json::Record<AccountAnswer> r{"AccountAnswer", json::UnknownKeys::Ignore, {
      json::required("format", &AccountAnswer::format),
      json::required("signedIn", &AccountAnswer::signed_in),
      json::required("steamId", &AccountAnswer::steam_id),
      json::optional("name", &AccountAnswer::name),
      json::optional("avatar", &AccountAnswer::avatar),
  }};
  return r;
}

json::Result<TokenAnswer> parse_token_answer(std::string_view body) {
  return json::from_text<TokenAnswer>(body);
}

json::Result<AccountAnswer> parse_account_answer(std::string_view body) {
  auto answer = json::from_text<AccountAnswer>(body);
  // The shared reader lets optional fields be left off the end of the array form; this answer
  // must give all five.
  if (answer && text::trim_ascii_space(body).starts_with('[')) {
    constexpr std::size_t kFields = 5;
    // The struct no longer tells how many elements were sent, so array text is parsed a second
    // time just to count them. An array of three, with name and avatar left off, passes the reader
    // but is refused here; an object lacking the same two is accepted.
    const auto value = json::parse(body);
    const json::Array* array = value ? value->as_array() : nullptr;
    if (array != nullptr && array->size() != kFields) {
      return tl::unexpected(json::ReadError{
          fmt::format("invalid length {}, expected struct AccountAnswer with {} elements", array->size(), kFields),
          std::nullopt});
    }
  }
  return answer;
}

bool is_site_key(std::string_view key) {
  if (key.size() < 32 || key.size() > 256) return false;
  return std::all_of(key.begin(), key.end(), is_id_char);
}

std::optional<std::string> parse_signin_key(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode_space(text);
  if (!is_site_key(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> accepted_token_key(std::uint16_t status, std::string_view body) {
  if (status != 200) return std::nullopt;
  auto answer = parse_token_answer(body);
  if (!answer || answer->format != 1 || !is_site_key(answer->key)) return std::nullopt;
  return std::move(answer->key);
}

std::optional<std::uint64_t> individual_steam_id(std::string_view steam_id) {
  constexpr std::uint64_t kFirst = 0x0110000100000001ULL;  // 76561197960265729
  // The highest value accepted is therefore 76561202255233023, or 0x01100001FFFFFFFF.
  constexpr std::uint64_t kSpan = 4294967294ULL;
  if (steam_id.size() != 17) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : steam_id) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');  // 17 digits cannot overflow
  }
  // The length check alone is not enough: seventeen zeros, or 76561197960265728, have the right
  // shape but fall below the range.
  if (value < kFirst || value - kFirst > kSpan) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> confirmed_steam_id(const AccountAnswer& answer) {
  const auto id = individual_steam_id(answer.steam_id);
  if (!id || answer.format != 1 || !answer.signed_in) return std::nullopt;
  return id;
}

bool allowed_avatar_url(std::string_view url) {
  // Steam's avatar image service: its main host and its content-delivery variants.
  static constexpr std::array<std::string_view, 4> kAvatarHosts = {
      "avatars.steamstatic.com", "avatars.akamai.steamstatic.com", "avatars.cloudflare.steamstatic.com",
      "avatars.fastly.steamstatic.com"};
  constexpr std::string_view kScheme = "https://";
  if (url.size() > 512 || !url.starts_with(kScheme)) return false;
  const std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view host = rest.substr(0, slash);
  // The host is everything before the first slash and must equal an entry byte for byte.
  // "avatars.steamstatic.com:443" or a name in capitals is therefore refused.
  if (std::find(kAvatarHosts.begin(), kAvatarHosts.end(), host) == kAvatarHosts.end()) return false;
  const std::string_view path = rest.substr(slash + 1);
  if (path.empty()) return false;
  // Since "%" is not in the set, percent-encoded characters are refused as well.
  return std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == '_';
  });
}

AccountVerdict apply_account_answer(std::uint16_t status, std::string_view body) {
  // Only this status speaks against the key. A 500 or a garbled body gives NotConfirmed, so a
  // caller can tell a site failure from a rejected key.
  if (status == 401) return {AccountOutcome::KeyRejected, std::nullopt};
  if (status != 200) return {AccountOutcome::NotConfirmed, std::nullopt};
  auto answer = parse_account_answer(body);
  if (!answer) return {AccountOutcome::NotConfirmed, std::nullopt};
  const auto steam_id = confirmed_steam_id(*answer);
  if (!steam_id) return {AccountOutcome::NotConfirmed, std::nullopt};
  ConfirmedAccount account;
  account.steam_id = *steam_id;
  if (answer->name) account.name = clean_display_name(*answer->name);
  // An address that fails the check leaves avatar_url empty and the account still counts as
  // confirmed. Moving out of the answer is fine because nothing reads its avatar afterwards.
  if (answer->avatar && allowed_avatar_url(*answer->avatar)) account.avatar_url = std::move(answer->avatar);
  return {AccountOutcome::Confirmed, std::move(account)};
}

}  // namespace kelo
