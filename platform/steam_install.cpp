/*
 * Finds a Steam installation under the home folder and works out how to start it and where its
 * registry file lies. `find_steam_in` sets the `flatpak` flag together with the root, and
 * `steam_command` and `registry_vdf_path` take that flag to choose between the native and the
 * Flatpak layout. The overloads taking a home folder or program places do the work; the shorter
 * ones fill these from the environment.
 */
#include "platform/steam_install.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace kelo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view flatpak_app = "com.valvesoftware.Steam";

fs::path flatpak_app_folder(const fs::path& home) { return home / ".var/app" / flatpak_app; }

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Keeps an unset variable apart from an empty one: an empty PATH is still searched, as one empty
// entry.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  // An empty HOME would turn every candidate into a path relative to the working folder.
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home);
}

std::optional<SteamInstall> find_steam() {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  return find_steam_in(*home);
}

std::optional<SteamInstall> find_steam_in(const fs::path& home) {
  std::optional<SteamInstall> found;
  // The first candidate with a "steamapps" folder wins, and the Flatpak folder is looked at only
  // when none has one.
  for (const char* candidate : {".local/share/Steam", ".steam/steam", ".steam/debian-installation"}) {
    if (is_dir(home / candidate / "steamapps")) {
      found = SteamInstall{home / candidate, false};
      break;
    }
  }
  if (!found) {
    const fs::path root = flatpak_app_folder(home) / "data/Steam";
    if (is_dir(root / "steamapps")) found = SteamInstall{root, true};
  }
  if (!found) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(found->root, ec);
  // If the links cannot be resolved, the path as found is kept.
  if (!ec) found->root = std::move(canonical);
  return found;
}

ChildCommand steam_command(const SteamInstall& install) {
  return steam_command(install, SteamProgramPlaces{env_value("PATH")});
}

ChildCommand steam_command(const SteamInstall& install, const SteamProgramPlaces& places) {
  ChildCommand command;
  if (install.flatpak) {
    command.program = "flatpak";
    command.args = {"run", std::string(flatpak_app)};
    return command;
  }
  command.program = "steam";
  if (places.path_variable) {
    // The bare name is kept so that the system finds the same file when the command starts.
    std::string_view path = *places.path_variable;
    std::size_t start = 0;
    // The `<=` lets an empty last entry count. For "/usr/bin:" the first pass tests
    // "/usr/bin/steam", the second starts at 9, the length, and tests "steam" in the working
    // folder; start then becomes 10 and the loop ends.
    while (start <= path.size()) {
      std::size_t end = path.find(':', start);
      if (end == std::string_view::npos) end = path.size();
      if (is_regular(fs::path(path.substr(start, end - start)) / "steam")) return command;
      start = end + 1;
    }
  }
  // Reached only when the PATH search found nothing. If neither file exists, the bare "steam" is
  // returned all the same, so a result does not prove that a program was found.
  if (is_regular(places.fixed_program)) {
    command.program = places.fixed_program.string();
  } else if (is_regular(install.root / "steam.sh")) {
    command.program = (install.root / "steam.sh").string();
  }
  return command;
}

std::optional<fs::path> registry_vdf_path(bool flatpak) {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  return registry_vdf_path_in(*home, flatpak);
}

fs::path registry_vdf_path_in(const fs::path& home, bool flatpak) {
  return (flatpak ? flatpak_app_folder(home) : home) / ".steam/registry.vdf";
}

}  // namespace kelo
