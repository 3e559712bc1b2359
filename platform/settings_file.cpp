#include "platform/settings_file.hpp"

#include <sys/stat.h>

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

// Names a kept copy may take, the first free one in this order: .bad, .bad.2, ... .bad.9.
constexpr int kept_names = 9;

std::filesystem::path kept_path(const DataHome& home, int index) {
  auto path = bad_path(home);
  if (index > 0) path += fmt::format(".{}", index + 1);
  return path;
}

// 0 when nothing has this name, EEXIST when something has, else the error of the look.
int name_state(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return EEXIST;
  return errno == ENOENT ? 0 : errno;
}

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
  for (int index = 0; index < kept_names; ++index) {
    const auto bad = kept_path(home, index);
    const auto name = bad.filename().string();
    if (already_kept(bad, **bytes)) {
      log_line(home, fmt::format("settings: settings.json unusable ({}), already kept as {}, using defaults", reason,
                                 name));
      return SettingsRead{};
    }
    // A name that cannot be looked at counts as taken: nothing is written over it.
    if (name_state(bad) != 0) continue;
    if (auto kept = write_file_atomic(bad, **bytes); kept)
      log_line(home, fmt::format("settings: settings.json unusable ({}), kept as {}, using defaults", reason, name));
    else
      log_line(home, fmt::format("settings: settings.json unusable ({}), not kept as {} ({}), using defaults", reason,
                                 name, kept.error().text));
    return SettingsRead{};
  }
  log_line(home, fmt::format("settings: settings.json unusable ({}), not kept ({} to {} are all taken), using defaults",
                             reason, kept_path(home, 0).filename().string(),
                             kept_path(home, kept_names - 1).filename().string()));
  // Not kept anywhere, the file may be the only copy of the player's choices: no save replaces it
  // before it has gone aside.
  return SettingsRead{Settings{}, SettingsAside::Unkept};
}

Settings load_settings(const DataHome& home) { return read_settings(home).settings; }

namespace {

// Gives `from` the name `to` unless `to` is taken: 0, or the error number (EEXIST when taken).
// A link cannot replace anything; where the file system has no links, a name found free is taken
// by a rename (only this process writes these names).
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto& ops = file_ops();
  if (ops.link(from.c_str(), to.c_str()) == 0) {
    if (ops.unlink(from.c_str()) == 0 || errno == ENOENT) return 0;
    const int err = errno;
    ops.unlink(to.c_str());
    return err;
  }
  const int err = errno;
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return err;
  if (const int state = name_state(to); state != 0) return state;
  return ops.rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

IoResult<void> set_aside_settings(const DataHome& home, SettingsAside why) {
  const auto path = settings_path(home);
  for (int index = 0; index < kept_names; ++index) {
    const auto kept = kept_path(home, index);
    const int err = move_without_replacing(path, kept);
    if (err == EEXIST) continue;
    // Gone meanwhile: nothing is left to overwrite.
    if (err == ENOENT) return {};
    if (err != 0) return tl::unexpected(io_error_from_errno(err));
    sync_directory(home.data_dir);
    log_line(home, fmt::format("settings: settings.json, {} at start, moved to {} before the first save",
                               why == SettingsAside::Unread ? "not read" : "unusable and not kept",
                               kept.filename().string()));
    return {};
  }
  // Of kind AlreadyExists: the player can end it by moving or deleting one of the kept copies.
  IoError taken = io_error(fmt::format("{} to {} are all taken", kept_path(home, 0).filename().string(),
                                       kept_path(home, kept_names - 1).filename().string()));
  taken.kind = IoErrorKind::AlreadyExists;
  return tl::unexpected(std::move(taken));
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
