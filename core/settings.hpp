// The player's settings as the launcher holds them, and why a callsign is refused.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/json_out.hpp"
#include "core/language.hpp"

namespace kelo {

// A default-constructed record is the settings of a missing or unusable file.
struct Settings {
  std::optional<std::string> profile_name;
  std::optional<Language> language;  // none: not chosen
  std::optional<std::string> server_id;
  bool auto_update = false;
  bool steam_restart_auto = false;
  bool auto_download_mods = true;
  bool mods_consent = false;  // true when a usable file lacks the key
  bool ru_relay = false;
  bool vpn_bypass = false;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The nine keys in the order of the interface's record.
void write_members(json::Members& m, const Settings& s);

// Reads settings from the text of "settings.json"; the reader's message when it is not usable as
// settings.
tl::expected<Settings, std::string> parse_settings(std::string_view text);

// The file's exact text: "{", the nine keys in fixed order, "}", each line ended by a line feed.
std::string settings_text(const Settings& settings);

enum class ProfileNameError { Empty, TooLong, BadCharacter };

inline std::span<const std::string_view> enum_names(json::Tag<ProfileNameError>) {
  static constexpr std::string_view names[] = {"EMPTY", "TOO_LONG", "BAD_CHARACTER"};
  return names;
}
inline std::span<const std::string_view> enum_debug_names(json::Tag<ProfileNameError>) {
  static constexpr std::string_view names[] = {"Empty", "TooLong", "BadCharacter"};
  return names;
}

// "EMPTY", "TOO_LONG", "BAD_CHARACTER".
inline std::string_view profile_name_error_code(ProfileNameError e) {
  return enum_names(json::Tag<ProfileNameError>{})[static_cast<std::size_t>(e)];
}

// The trimmed name, 1 to 32 characters, without control characters, '"' or '\'.
tl::expected<std::string, ProfileNameError> check_profile_name(std::string_view text);

}  // namespace kelo
