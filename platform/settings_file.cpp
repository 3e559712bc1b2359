#include "platform/settings_file.hpp"

#include <fmt/format.h>

#include "core/json_message.hpp"
#include "platform/data_home.hpp"
#include "platform/kept_copy.hpp"
#include "platform/state_file.hpp"

namespace kelo {

namespace {

std::filesystem::path settings_path(const DataHome& home) { return home.data_dir / "settings.json"; }

// True when a kept copy already holds exactly these bytes: a damaged file that stays as it is
// is not copied again at every start.
bool already_kept(const std::filesystem::path& bad, std::string_view bytes) {
  auto kept = read_file_limited(bad, bytes.size());
  return kept && *kept && **kept == bytes;
}

}  // namespace

SettingsRead read_settings(const DataHome& home) {
  const auto path = settings_path(home);
  auto bytes = read_file_whole(path);
  if (!bytes) {
    log_line(home, fmt::format("settings: settings.json not read, using defaults: {}", bytes.error().text));
    return SettingsRead{Settings{}, SettingsAside::Unread};
  }
  if (!*bytes) return SettingsRead{};
  auto s = parse_settings(**bytes);
  if (s) return SettingsRead{std::move(*s), std::nullopt};
  // Keep the player's file for inspection before the next save replaces it. Its message names
  // what it found by kind only: the file is the player's own.
  const std::string reason = json::message_without_values(s.error());
  // A copy kept earlier (choices set aside at an earlier start) is never replaced: these bytes
  // take the first free name, unless one of the names holds them already.
  for (int index = 0; index < kept_copy_names; ++index) {
    const auto bad = kept_copy_path(path, index);
    const auto name = bad.filename().string();
    if (already_kept(bad, **bytes)) {
      log_line(home, fmt::format("settings: settings.json unusable ({}), already kept as {}, using defaults", reason,
                                 name));
      return SettingsRead{};
    }
    if (kept_name_state(bad) != 0) continue;
    auto kept = write_file_atomic(bad, **bytes);
    if (kept) {
      log_line(home, fmt::format("settings: settings.json unusable ({}), kept as {}, using defaults", reason, name));
      return SettingsRead{};
    }
    log_line(home, fmt::format("settings: settings.json unusable ({}), not kept as {} ({}), using defaults", reason,
                               name, kept.error().text));
    // The copy failed (a full or read-only folder, say): the file is kept nowhere, as when every
    // name is taken below.
    return SettingsRead{Settings{}, SettingsAside::Unkept};
  }
  log_line(home, fmt::format("settings: settings.json unusable ({}), not kept ({}), using defaults", reason,
                             kept_names_taken(path).text));
  // Not kept anywhere, the file may be the only copy of the player's choices: no save replaces it
  // before it has gone aside.
  return SettingsRead{Settings{}, SettingsAside::Unkept};
}

Settings load_settings(const DataHome& home) { return read_settings(home).settings; }

IoResult<void> set_aside_settings(const DataHome& home, SettingsAside why) {
  auto moved = move_to_kept_name(settings_path(home));
  // Gone meanwhile: nothing is left to overwrite.
  if (!moved && is_not_found(moved.error())) return {};
  // Every name taken is of kind AlreadyExists: the player can end it by moving or deleting one
  // of the kept copies.
  if (!moved) return tl::unexpected(std::move(moved.error()));
  log_line(home, fmt::format("settings: settings.json, {} at start, moved to {} before the first save",
                             why == SettingsAside::Unread ? "not read" : "unusable and not kept",
                             moved->filename().string()));
  return {};
}

IoResult<void> save_settings(const DataHome& home, const Settings& settings, const SettingsReplaceTurn* turn) {
  const auto path = settings_path(home);
  if (!turn) return write_file_atomic(path, settings_text(settings));
  auto temp = write_temp_file(path, settings_text(settings), false);
  if (!temp) return tl::unexpected(temp.error());
  if (!turn->begin()) {
    (void)remove_file_if_present(*temp);
    return tl::unexpected(io_error("given up"));
  }
  // The outcome is told before the directory is flushed: that flush is not what lands the save.
  const IoResult<void> replaced = rename_temp_file(*temp, path);
  turn->done(replaced);
  if (replaced) sync_directory(home.data_dir);
  return replaced;
}

}  // namespace kelo
