// Facts about the installed game and the system read from the local disk: the client's version,
// whether BattlEye is in place, the kernel's limit on memory mappings and the crash dumps the
// game wrote into its Proton prefix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crash_dump.hpp"
#include "platform/dayz_install.hpp"

namespace kelo {

// The "ProductVersion" value of DayZ_x64.exe's version resource (digits and dots), found by
// searching the file for the key in UTF-16LE. The last version read is kept with the file's path
// and modification time: an unchanged file is not read again. Failures are never kept.
std::optional<std::string> read_game_version(const DayzInstall& install);

// The same search over the bytes of one executable file, scanned in bounded pieces.
std::optional<std::string> find_product_version(const std::filesystem::path& executable);

// Whether some Steam library holds the manifest of Proton's BattlEye runtime.
bool battleye_runtime_installed(const std::filesystem::path& steam_root);

// Whether the game's BattlEye folder holds beclient_x64.dll (any letter case) as a file.
bool battleye_files_present(const DayzInstall& install);

inline constexpr std::string_view max_map_count_file = "/proc/sys/vm/max_map_count";
// The kernel's limit on memory mappings of a process; the file is a parameter for tests.
std::optional<std::uint64_t> read_max_map_count(
    const std::filesystem::path& file = std::filesystem::path(max_map_count_file));

// The crash dumps (".mdmp", any case) in the game's profile folder inside the Proton prefix: in
// the game's library, else below STEAM_COMPAT_DATA_PATH, else below the Steam root. An empty list
// when there is no such folder; nothing when it cannot be listed.
std::optional<std::vector<CrashDumpEntry>> list_crash_dumps(const DayzInstall& install);

}  // namespace kelo
