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

// Strict readers of the body; a failure's text only describes the JSON problem. In array form
// every field must be given, the optional ones included.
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

// An avatar address the launcher may fetch: at most 512 bytes, "https://", one of the hosts of
// Steam's avatar image service, "/", then a non-empty path of ASCII letters, digits, "-", ".",
// "/" and "_" (so no port, user part, query or fragment).
bool allowed_avatar_url(std::string_view url);

// The account as the site confirmed it.
struct ConfirmedAccount {
  std::uint64_t steam_id = 0;
  std::optional<std::string> name;        // passed through clean_display_name
  std::optional<std::string> avatar_url;  // accepted by allowed_avatar_url
  friend bool operator==(const ConfirmedAccount&, const ConfirmedAccount&) = default;
};

enum class AccountOutcome {
  Confirmed,     // the account below is the site's
  KeyRejected,   // status 401: the site no longer accepts the key
  NotConfirmed,  // any other status, an unreadable body or a failed check
};

struct AccountVerdict {
  AccountOutcome outcome = AccountOutcome::NotConfirmed;
  std::optional<ConfirmedAccount> account;  // only with Confirmed
  friend bool operator==(const AccountVerdict&, const AccountVerdict&) = default;
};

// The answer of "auth/me": 401 is KeyRejected without reading the body; 200 with a body that
// reads and passes `confirmed_steam_id` is Confirmed; everything else NotConfirmed. A name or
// avatar that is dropped does not stop the confirmation.
AccountVerdict apply_account_answer(std::uint16_t status, std::string_view body);

}  // namespace kelo
