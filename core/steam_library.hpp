// The meaning of Steam's library files: which library folders libraryfolders.vdf lists, and what
// an app manifest (appmanifest_{id}.acf) says of one game's install. Pure readings of documents
// already parsed; the files are read by the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/vdf.hpp"

namespace kelo {

// Only this many entries of the library list are looked at.
inline constexpr std::size_t max_library_entries = 64;

// The "path" texts of libraryfolders.vdf, in file order: the entries of its "libraryfolders"
// object (or of the document's top level when there is none) among the first 64, skipping an
// entry that is a text or whose "path" is missing or an object. Paths are as written.
std::vector<std::string> library_paths(const VdfValue& document);

// What an app manifest says of the game's install.
struct AppManifest {
  std::string install_dir;                   // "installdir": the game's folder under steamapps/common
  std::optional<std::uint64_t> state_flags;  // "StateFlags" when it reads as a number
  std::uint64_t bytes_to_download = 0;       // "BytesToDownload"; 0 when missing or unreadable
  friend bool operator==(const AppManifest&, const AppManifest&) = default;
};

// A name of one folder inside another: not empty, not "." or "..", without "/" or NUL. Anything
// else, appended to a path, would lead elsewhere (up, to the root, deeper, or be cut short).
bool is_one_folder_name(std::string_view name);

// The manifest's "AppState" object; none when it is missing or a text, or when its "installdir"
// is missing, an object, or not one folder name (the game's folder is that one name under
// steamapps/common, never anywhere else).
std::optional<AppManifest> read_app_manifest(const VdfValue& document);

}  // namespace kelo
