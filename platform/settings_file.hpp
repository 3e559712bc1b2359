// The player's settings, "settings.json" in the data directory: read once at start (never
// failing: whatever is wrong yields the defaults) and written whole in a fixed eleven-line layout.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/settings.hpp"
#include "platform/io_error.hpp"

namespace kelo {

struct Platform;

// Reads settings from a file's text; the reader's message when it is not usable as settings.
tl::expected<Settings, std::string> parse_settings(std::string_view text);

// The file's exact text: "{", the nine keys in fixed order, "}", each line ended by a line feed.
std::string settings_text(const Settings& settings);

// The settings of "settings.json"; the defaults when it is missing or unusable. An unusable file
// is logged and kept as "settings.json.bad" before anything can overwrite it.
Settings load_settings(const Platform& platform);

IoResult<void> save_settings(const Platform& platform, const Settings& settings);

// The trimmed name, 1 to 32 characters, without control characters, '"' or '\'.
tl::expected<std::string, ProfileNameError> check_profile_name(std::string_view text);

}  // namespace kelo
