// The player's own server list, "servers.json" in the data directory: edited by hand, read on
// every rebuild of the server list, and created with an empty list when the player asks to open
// it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/config_error.hpp"
#include "core/server.hpp"
#include "platform/io_error.hpp"

namespace kelo {

struct UserConfig {
  std::optional<std::string> profile_name;  // a fallback for the settings' profile name
  std::vector<Server> servers;              // in file order, not yet validated
  friend bool operator==(const UserConfig&, const UserConfig&) = default;
};

inline const json::Record<UserConfig>& describe(json::Tag<UserConfig>) {
  static const json::Record<UserConfig> r{
      "UserConfig", json::UnknownKeys::Ignore,
      {json::optional("profile_name", &UserConfig::profile_name),
       json::with_default("servers", &UserConfig::servers, std::vector<Server>{})}};
  return r;
}

// The file's name in the data directory.
inline constexpr std::string_view user_config_file = "servers.json";

// The text a created file holds.
inline constexpr std::string_view default_user_config_text = "{\n  \"servers\": []\n}\n";

// The file's content; an empty record when there is none. UNREADABLE or INVALID (the reader's
// message with its position; what it found is named by its kind, never quoted, since the file
// may hold passwords) for file "servers.json".
tl::expected<UserConfig, ConfigError> load_user_config(const std::filesystem::path& data_dir);

// The path of "servers.json", created with an empty list when missing. The file appears complete
// or not at all; an existing file is never touched.
IoResult<std::filesystem::path> ensure_user_config_file(const std::filesystem::path& data_dir);

}  // namespace kelo
