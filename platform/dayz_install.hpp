// Whether DayZ is installed through Steam, in which library, and what Steam is doing with it,
// from libraryfolders.vdf, the game's app manifest and Steam's content log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/dayz_state.hpp"

namespace kelo {

inline constexpr std::string_view dayz_app_id = "221100";

struct DayzInstall {
  std::filesystem::path library;   // the library folder holding the game, as listed
  std::filesystem::path game_dir;  // library/steamapps/common/{installdir}
  DayzState state;
  std::optional<std::uint64_t> state_flags;  // nothing when missing or unreadable
  friend bool operator==(const DayzInstall&, const DayzInstall&) = default;
};

// The Steam root first, then the libraries of steamapps/libraryfolders.vdf in file order (at most
// the first 64 entries looked at), each folder once: two paths name the same folder when they are
// equal or their canonical forms are.
std::vector<std::filesystem::path> library_folders(const std::filesystem::path& steam_root);

// The first library whose manifest names an install folder that holds DayZ_BE.exe; its state is
// the content log's finding when the log tells one, else the manifest's StateFlags.
std::optional<DayzInstall> read_dayz_install(const std::vector<std::filesystem::path>& libraries,
                                             const std::filesystem::path& steam_root);

std::optional<DayzInstall> find_dayz(const std::filesystem::path& steam_root);

// The path of an app manifest in a library: steamapps/appmanifest_{app_id}.acf.
std::filesystem::path app_manifest_path(const std::filesystem::path& library,
                                        std::string_view app_id);

}  // namespace kelo
