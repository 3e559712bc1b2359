// The player's settings, "settings.json" in the data directory: read once at start (never
// failing: whatever is wrong yields the defaults) and written whole in a fixed eleven-line layout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/settings.hpp"
#include "platform/io_error.hpp"

namespace kelo {

struct DataHome;

// The settings of "settings.json"; the defaults when it is missing or unusable. An unusable file
// is logged and kept as "settings.json.bad" before anything can overwrite it (copied once: the
// same bytes already kept are not written again).
Settings load_settings(const DataHome& home);

// Why a "settings.json" found at start must be moved aside before the first save replaces it.
enum class SettingsAside : std::uint8_t {
  Unread,  // there, but it could not be read (permission, I/O)
  Unkept,  // unusable, and not copied aside: the copy failed, or every name it may take was taken
};

// The settings read at start, and whether a "settings.json" that is there could not be read
// (permission, I/O) or, unusable, could not be kept: such a file may hold every choice the player
// made, so the first save moves it aside (`set_aside_settings`) rather than replace it.
struct SettingsRead {
  Settings settings;
  std::optional<SettingsAside> aside;  // none: nothing there must go aside first
};
SettingsRead read_settings(const DataHome& home);

// Moves "settings.json" to "settings.json.bad" and logs it (saying `why`); a file already gone is
// success. A copy kept earlier is never replaced, as it may be the only one of the player's
// choices: the file then takes the first free name of "settings.json.bad.2" to
// "settings.json.bad.9" (platform/kept_copy.hpp). A failure, or every name taken (an error of
// kind AlreadyExists), leaves the file in place: the save that asked must not go on.
IoResult<void> set_aside_settings(const DataHome& home, SettingsAside why);

// Whether a save may still replace "settings.json": `begin` is asked once the new file is
// complete and flushed, just before it replaces the old one; `done` is told the replacement's
// outcome as soon as it is known (before the directory is flushed).
struct SettingsReplaceTurn {
  std::function<bool()> begin;
  std::function<void(const IoResult<void>&)> done;
};

// Writes "settings.json" whole. With a turn whose `begin` says no, the file stays as it was and
// the save fails with "given up".
IoResult<void> save_settings(const DataHome& home, const Settings& settings,
                             const SettingsReplaceTurn* turn = nullptr);

}  // namespace kelo
