#include "platform/settings_file.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "core/json_message.hpp"
#include "platform/data_home.hpp"
#include "platform/file_ops.hpp"
#include "platform/state_file.hpp"

namespace kelo {

namespace {

std::filesystem::path settings_path(const DataHome& home) { return home.data_dir / "settings.json"; }

std::filesystem::path bad_path(const DataHome& home) {
  auto bad = settings_path(home);
  bad += ".bad";
  return bad;
}

// True when the kept copy already holds exactly these bytes: a damaged file that stays as it is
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
    return SettingsRead{Settings{}, true};
  }
  if (!*bytes) return SettingsRead{};
  auto s = parse_settings(**bytes);
  if (s) return SettingsRead{std::move(*s), false};
  // Keep the player's file for inspection before the next save replaces it. Its message names
  // what it found by kind only: the file is the player's own.
  const std::string reason = json::message_without_values(s.error());
  const auto bad = bad_path(home);
  if (already_kept(bad, **bytes))
    log_line(home, fmt::format("settings: settings.json unusable ({}), already kept as settings.json.bad, using defaults",
                               reason));
  else if (auto kept = write_file_atomic(bad, **bytes); kept)
    log_line(home, fmt::format("settings: settings.json unusable ({}), kept as settings.json.bad, using defaults",
                               reason));
  else
    log_line(home, fmt::format("settings: settings.json unusable ({}), not kept as settings.json.bad ({}), using defaults",
                               reason, kept.error().text));
  return SettingsRead{};
}

Settings load_settings(const DataHome& home) { return read_settings(home).settings; }

IoResult<void> set_aside_unread_settings(const DataHome& home) {
  const auto path = settings_path(home);
  const auto bad = bad_path(home);
  if (file_ops().rename(path.c_str(), bad.c_str()) != 0) {
    const int err = errno;
    // Gone meanwhile: nothing is left to overwrite.
    if (err == ENOENT) return {};
    return tl::unexpected(io_error_from_errno(err));
  }
  sync_directory(home.data_dir);
  log_line(home, "settings: settings.json, not read at start, moved to settings.json.bad before the first save");
  return {};
}

IoResult<void> save_settings(const DataHome& home, const Settings& settings) {
  return write_file_atomic(settings_path(home), settings_text(settings));
}

}  // namespace kelo
