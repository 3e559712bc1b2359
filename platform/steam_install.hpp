// Where the Steam client keeps its files and how to run it. The client may be installed natively
// (in one of the usual places under the home folder, the Debian package's included) or as the
// Flatpak com.valvesoftware.Steam, whose files live in the Flatpak's data folder and whose
// program runs through `flatpak`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/child_command.hpp"

namespace kelo {

struct SteamInstall {
  // The folder holding "steamapps", "config", "logs" and "steam.sh": canonical when that could
  // be done, else as found.
  std::filesystem::path root;
  bool flatpak = false;
  friend bool operator==(const SteamInstall&, const SteamInstall&) = default;
};

// The first of ~/.local/share/Steam, ~/.steam/steam and ~/.steam/debian-installation, then the
// Flatpak's data/Steam, that holds a "steamapps" folder. Nothing without HOME or a candidate.
std::optional<SteamInstall> find_steam();
// The same below a given home folder.
std::optional<SteamInstall> find_steam_in(const std::filesystem::path& home);

// Where the command looks for the client: the PATH value, and the fixed program path.
struct SteamProgramPlaces {
  std::optional<std::string> path_variable;
  std::filesystem::path fixed_program = "/usr/games/steam";
};

// The command that runs the client; callers append their own arguments. The Flatpak client runs
// through "flatpak run com.valvesoftware.Steam"; otherwise the bare "steam" when some PATH folder
// holds it, else /usr/games/steam, else the root's steam.sh, else the bare "steam".
ChildCommand steam_command(const SteamInstall& install);
ChildCommand steam_command(const SteamInstall& install, const SteamProgramPlaces& places);

// Steam's per-user registry.vdf: ~/.steam/registry.vdf, or inside the Flatpak's application
// folder for the Flatpak client. Nothing without HOME. The file need not exist.
std::optional<std::filesystem::path> registry_vdf_path(bool flatpak);
std::filesystem::path registry_vdf_path_in(const std::filesystem::path& home, bool flatpak);

// The home folder from HOME; nothing when it is unset or empty.
std::optional<std::filesystem::path> home_folder();

}  // namespace kelo
