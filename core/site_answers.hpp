// The community site's answers to the sign-in: the token exchange and the account question, and
// the rules that decide whether they are accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kelo {

// Answer of "auth/launcher/token".
struct TokenAnswer {
  std::uint64_t format = 0;
  std::string key;
};

// Answer of "auth/me".
struct AccountAnswer {
  std::uint64_t format = 0;
  bool signed_in = false;
  std::string steam_id;
  std::optional<std::string> name;
  std::optional<std::string> avatar;
};

// Strict readers of the body; a failure's text only describes the JSON problem.
json::Result<TokenAnswer> parse_token_answer(std::string_view body);
json::Result<AccountAnswer> parse_account_answer(std::string_view body);

// The site key rule: 32 to 256 bytes of ASCII letters, digits, "-" and "_".
bool is_site_key(std::string_view key);

// The stored sign-in key: Unicode white space trimmed at both ends, then the site key rule.
std::optional<std::string> parse_signin_key(std::string_view text);

// The site key of a token exchange, when the status is 200, the body reads, `format` is 1 and
// the key passes the site key rule (checked in that order); otherwise nothing.
std::optional<std::string> accepted_token_key(std::uint16_t status, std::string_view body);

// The Steam identifier of an individual account: exactly 17 ASCII digits whose value lies from
// 76561197960265729 to 76561197960265729 + 4294967294.
std::optional<std::uint64_t> individual_steam_id(std::string_view steam_id);

// The account checks in their order: the Steam identifier, `format` 1, `signedIn` true. The
// identifier when all hold.
std::optional<std::uint64_t> confirmed_steam_id(const AccountAnswer& answer);

}  // namespace kelo
