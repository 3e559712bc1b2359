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

struct DataHome;

// The settings of "settings.json"; the defaults when it is missing or unusable. An unusable file
// is logged and kept as "settings.json.bad" before anything can overwrite it.
Settings load_settings(const DataHome& home);

IoResult<void> save_settings(const DataHome& home, const Settings& settings);

}  // namespace kelo
