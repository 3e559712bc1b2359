#include "platform/settings_file.hpp"

#include <fmt/format.h>

#include "platform/data_home.hpp"
#include "platform/state_file.hpp"

namespace kelo {

Settings load_settings(const DataHome& home) {
  const auto path = home.data_dir / "settings.json";
  auto bytes = read_file_whole(path);
  if (!bytes) {
    log_line(home, fmt::format("settings: settings.json not read, using defaults: {}", bytes.error().text));
    return Settings{};
  }
  if (!*bytes) return Settings{};
  auto s = parse_settings(**bytes);
  if (s) return std::move(*s);
  // Keep the player's file for inspection before the next save replaces it.
  auto bad = path;
  bad += ".bad";
  if (auto kept = write_file_atomic(bad, **bytes); kept)
    log_line(home, fmt::format("settings: settings.json unusable ({}), kept as settings.json.bad, using defaults",
                                   s.error()));
  else
    log_line(home, fmt::format("settings: settings.json unusable ({}), not kept as settings.json.bad ({}), using defaults",
                                   s.error(), kept.error().text));
  return Settings{};
}

IoResult<void> save_settings(const DataHome& home, const Settings& settings) {
  return write_file_atomic(home.data_dir / "settings.json", settings_text(settings));
}

}  // namespace kelo
