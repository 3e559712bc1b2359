// The files of installed Workshop mods of DayZ: where Steam keeps them, the integrity test of
// their PBO archives, the full check of one mod, the quick search for damaged archives and the
// mod's display name. Plain synchronous file work, meant for the blocking pool.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mod_files.hpp"
#include "platform/dayz_install.hpp"  // dayz_app_id, which names the Workshop folders and record

namespace kelo {

using MonotonicTime = std::chrono::steady_clock::time_point;

// {library}/steamapps/workshop
std::filesystem::path workshop_dir(const std::filesystem::path& library);
// Steam's record of the installed items: {workshop}/appworkshop_221100.acf
std::filesystem::path workshop_record_path(const std::filesystem::path& library);
// {workshop}/content/221100/{id}
std::filesystem::path workshop_content_dir(const std::filesystem::path& library, std::string_view id);
// {workshop}/downloads/221100/{id}
std::filesystem::path workshop_download_dir(const std::filesystem::path& library, std::string_view id);

// Hashes everything before the 21-byte trailer (a 0 byte and the SHA-1 digest) in 1 MiB pieces
// and compares. With a deadline, stops with TimedOut once the monotonic clock is past it.
PboVerdict verify_pbo(const std::filesystem::path& file,
                      std::optional<MonotonicTime> deadline = std::nullopt);

// The first entry of `folder` named "addons" in any letter case that is a directory itself (a
// link is never taken).
std::optional<std::filesystem::path> find_addons_dir(const std::filesystem::path& folder);

// Limits of the size walk of one mod folder.
inline constexpr std::uint64_t mod_walk_entry_limit = 200'000;
inline constexpr unsigned mod_walk_depth_limit = 32;

// The full check of mod `id` in the library that holds the game. Never fails: every problem is
// folded into the record.
ModScan scan_mod_files(const std::filesystem::path& library, std::string_view id);

// The damaged archives of mod `id`, sorted; nothing when there is no answer (bad id, no addons
// folder, a listing error, or the deadline passed).
std::optional<std::vector<std::string>> find_damaged_pbos(const std::filesystem::path& library,
                                                          std::string_view id,
                                                          MonotonicTime deadline);

// The largest meta.cpp read: a mod's is a few lines, and it is read on every look at the mods.
inline constexpr std::uint64_t mod_meta_max_bytes = 8192;

// The mod's name from the `name = "..."` line of its meta.cpp; none when the file is missing,
// longer than `mod_meta_max_bytes` or not UTF-8.
std::optional<std::string> read_mod_meta(const std::filesystem::path& content_dir);

}  // namespace kelo
