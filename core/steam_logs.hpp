// Facts that only Steam's text logs tell: the game's update state (content_log.txt) and whether
// the client is signed in (connection_log.txt, together with the active user of registry.vdf).
// The logs are scanned from the newest line backwards and never past the start of the client's
// current run, so that the latest entries decide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/dayz_state.hpp"

namespace kelo {

enum class SteamLoginKind { SignedIn, SignedOut, Unknown };

struct SteamLoginState {
  SteamLoginKind kind = SteamLoginKind::Unknown;
  // Only for SignedOut: 0, 10 or 15 (how sure the readiness code may be that the player left).
  std::uint32_t seconds = 0;
  friend bool operator==(const SteamLoginState&, const SteamLoginState&) = default;
};

inline SteamLoginState signed_in() { return {SteamLoginKind::SignedIn, 0}; }
inline SteamLoginState signed_out(std::uint32_t seconds) {
  return {SteamLoginKind::SignedOut, seconds};
}
inline SteamLoginState login_unknown() { return {SteamLoginKind::Unknown, 0}; }

// "SignedIn", "SignedOut(15)", "Unknown".
std::string steam_login_state_name(const SteamLoginState& state);

// The game's latest update state in the content log: UpdateQueued, Downloading (size 0),
// Applying, UpdatePaused or Validating; nothing when the log does not decide. `app_id` is the
// application id as text ("221100").
std::optional<DayzState> parse_content_log(std::string_view text, std::string_view app_id);

// Whether the client is signed in, from the connection log alone.
SteamLoginState parse_connection_log(std::string_view text);

// The registry's finding: a nonzero active user is signed in, 0 is signed out, nothing unknown.
SteamLoginState login_state_from_active_user(std::optional<std::uint64_t> active_user);

// Either finding signed out gives signed out with the fewer seconds; else either signed in gives
// signed in; else unknown.
SteamLoginState combine_login_states(const SteamLoginState& log, const SteamLoginState& registry);

// Seconds since 1970 (UTC) of a line starting "[YYYY-MM-DD HH:MM:SS": the separators are not
// checked, each number may carry a leading "+", and the day is not checked against the month.
std::optional<std::uint64_t> parse_log_time(std::string_view line);

}  // namespace kelo
