/*
 * Finds the game by walking the Steam libraries in order and taking the first with a readable
 * manifest and the game's executable on disk. The folder list drops duplicates, so a library
 * reached by two spellings is looked at once. The game's state then combines two sources: the
 * content log decides the kind when it has a finding, while the manifest supplies the flags and
 * the download size.
 */
#include "platform/dayz_install.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/steam_library.hpp"
#include "core/steam_logs.hpp"
#include "core/vdf.hpp"
#include "platform/log_writer.hpp"
#include "platform/vdf_file.hpp"

namespace kelo {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t log_tail_bytes = 65'536;

// The path's components, as written: repeated separators, a trailing separator and "." inside
// the path do not count; ".." is kept (it may cross a link).
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  bool first = true;
  for (const fs::path& element : p) {
    const std::string& name = element.native();
    // For example "/games//steam/./" gives "/", "games" and "steam", while the leading "." of
    // "./steam" is kept.
    if (name.empty() || (name == "." && !first)) continue;
    out.push_back(name);
    first = false;
  }
  return out;
}

// The comparison of the written forms comes first because it needs no disk access and also works
// for folders that do not exist, for which canonical fails. If either path cannot be resolved,
// differently written paths count as different.
bool same_folder(const fs::path& a, const fs::path& b) {
  if (components(a) == components(b)) return true;
  std::error_code ec_a, ec_b;
  const fs::path ca = fs::canonical(a, ec_a);
  const fs::path cb = fs::canonical(b, ec_b);
  return !ec_a && !ec_b && ca == cb;
}

}  // namespace

fs::path app_manifest_path(const fs::path& library, std::string_view app_id) {
  return library / "steamapps" / fmt::format("appmanifest_{}.acf", app_id);
}

std::vector<fs::path> library_folders(const fs::path& steam_root) {
  std::vector<fs::path> folders{steam_root};
  const auto doc = read_vdf_file(steam_root / "steamapps/libraryfolders.vdf");
  // Without a readable list the root alone is still searched.
  if (!doc) return folders;
  for (const std::string& path : library_paths(*doc)) {
    const fs::path candidate(path);
    bool duplicate = false;
    for (const fs::path& known : folders) {
      if (same_folder(known, candidate)) {
        duplicate = true;
        break;
      }
    }
    if (!duplicate) folders.push_back(candidate);
  }
  return folders;
}

std::optional<DayzInstall> read_dayz_install(const std::vector<fs::path>& libraries,
                                             const fs::path& steam_root) {
  for (const fs::path& library : libraries) {
    const auto document = read_vdf_file(app_manifest_path(library, dayz_app_id));
    if (!document) continue;
    const auto manifest = read_app_manifest(*document);
    if (!manifest) continue;
    fs::path game_dir = library / "steamapps/common" / manifest->install_dir;
    // A manifest left behind without the game's files is no installation.
    std::error_code ec;
    // The error code overload makes an unreadable folder count as missing instead of throwing.
    if (!fs::is_regular_file(game_dir / "DayZ_BE.exe", ec)) continue;

    DayzInstall install{library, std::move(game_dir), {}, manifest->state_flags};
    const std::uint64_t bytes_to_download = manifest->bytes_to_download;
    const DayzState from_manifest = install.state_flags
                                        ? dayz_state_from_flags(*install.state_flags, bytes_to_download)
                                        : DayzState{DayzStateKind::Unknown};
    // The log is read under the Steam root even when the game lies in another library, and only
    // its last 65536 bytes are looked at.
    const auto from_log = parse_content_log(
        read_file_tail(steam_root / "logs/content_log.txt", log_tail_bytes), dayz_app_id);
    install.state = from_log ? *from_log : from_manifest;
    // If the log says downloading but the manifest's flags are missing, the size becomes 0.
    if (install.state.kind == DayzStateKind::Downloading) {
      // Only the manifest knows how much is left; the log's own finding carries no size.
      install.state.size =
          from_manifest.kind == DayzStateKind::Downloading ? bytes_to_download : 0;
    }
    return install;
  }
  return std::nullopt;
}

std::optional<DayzInstall> find_dayz(const fs::path& steam_root) {
  return read_dayz_install(library_folders(steam_root), steam_root);
}

}  // namespace kelo
