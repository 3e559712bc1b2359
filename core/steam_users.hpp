// Which Steam account is signed in, from the trees of Steam's registry.vdf and loginusers.vdf.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/vdf.hpp"

namespace kelo {

// SteamID64 of account number 0 of an individual in Steam's public universe; an account number
// n (1 to 2^32-1) is this value with n or-ed in.
inline constexpr std::uint64_t steam_id_individual_base = 0x0110000100000000ull;

// One account of loginusers.vdf.
struct LoginUser {
  std::optional<std::string> persona_name;  // cleaned for display; nothing when none is left
  std::uint64_t steam_id = 0;
  std::uint64_t timestamp = 0;  // 0 when missing or unreadable
  bool most_recent = false;
  friend bool operator==(const LoginUser&, const LoginUser&) = default;
};

// Registry / HKCU / Software / Valve / Steam / ActiveProcess / ActiveUser as a number; nothing
// when a step is missing or of the wrong kind, or the number does not read.
std::optional<std::uint64_t> active_user_from_registry(const VdfValue& registry);

// One entry of the "users" object: the key is the SteamID64. An entry whose value is a text still
// counts, without name, timestamp or most-recent mark.
std::optional<LoginUser> login_user_from_entry(const VdfEntry& entry);
std::vector<LoginUser> collect_login_users(const VdfObject& users);

// The signed-in user among individual accounts: with an active account number (1 to 2^32-1),
// exactly that account or none; otherwise the one user marked most recent, else among several
// marked (or, when none is, among all) the single user with the greatest timestamp.
std::optional<LoginUser> pick_login_user(const std::vector<LoginUser>& users,
                                         std::optional<std::uint64_t> active_user);

}  // namespace kelo
