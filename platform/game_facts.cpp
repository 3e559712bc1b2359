/*
 * Gathers local facts by direct file checks and reports failures as no value or false, not as an
 * error text. The version goes from a stat to a mutex-guarded cache, and only on a miss to a
 * piecewise search of the executable. The other queries keep nothing between calls and look at the
 * disk each time.
 */
#include "platform/game_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/product_version.hpp"
#include "core/text.hpp"
#include "core/vdf.hpp"
#include "platform/crash_dump_entry.hpp"
#include "platform/state_file.hpp"
#include "platform/steam_install.hpp"

namespace kelo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t piece_bytes = 1 << 20;

// One entry for the whole process. A set path means that the time and version beside it come from
// a successful search.
struct VersionCache {
  std::mutex mutex;
  std::optional<fs::path> path;
  timespec modified{};
  std::string version;
};

VersionCache& version_cache() {
  static VersionCache cache;
  return cache;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

constexpr std::string_view profile_in_prefix = "pfx/drive_c/users/steamuser/AppData/Local/DayZ";

}  // namespace

// One scan object is carried through all pieces. The last call passes no bytes and at_end as true,
// which tells the scanner that nothing follows; a read error ends the loop without that call.
std::optional<std::string> find_product_version(const fs::path& executable) {
  const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ProductVersionScan scan;
  std::string piece(piece_bytes, '\0');
  for (;;) {
    ssize_t got;
    do {
      got = ::read(fd, piece.data(), piece.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) break;  // a read error: the file cannot be searched
    const bool at_end = got == 0;
    // The buffer keeps older bytes behind a short read, so only the first `got` bytes are handed
    // on.
    if (scan_product_version(scan, std::string_view(piece).substr(0, static_cast<std::size_t>(got)), at_end) ||
        at_end) {
      break;
    }
  }
  ::close(fd);
  return scan.found;
}

std::optional<std::string> read_game_version(const DayzInstall& install) {
  const fs::path executable = install.game_dir / "DayZ_x64.exe";
  struct stat st {};
  // The time is taken before the search: if the file changes while it is read, the stored time is
  // the older one and the next call searches again.
  if (::stat(executable.c_str(), &st) != 0) return std::nullopt;
  VersionCache& cache = version_cache();
  // Held across the search, so that concurrent callers wait and then find the cached value.
  std::lock_guard lock(cache.mutex);
  if (cache.path && *cache.path == executable && cache.modified.tv_sec == st.st_mtim.tv_sec &&
      cache.modified.tv_nsec == st.st_mtim.tv_nsec) {
    return cache.version;
  }
  auto version = find_product_version(executable);
  if (version) {
    cache.path = executable;
    cache.modified = st.st_mtim;
    cache.version = *version;
  }
  return version;
}

bool battleye_runtime_installed(const fs::path& steam_root) {
  for (const fs::path& library : library_folders(steam_root)) {
    std::error_code ec;
    if (fs::is_regular_file(app_manifest_path(library, "1161040"), ec)) return true;
  }
  return false;
}

bool battleye_files_present(const DayzInstall& install) {
  std::error_code ec;
  fs::directory_iterator it(install.game_dir / "BattlEye", ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // File names are case-sensitive here, so the folder is walked instead of asking for one
    // spelling.
    if (!text::ascii_iequals(it->path().filename().native(), "beclient_x64.dll")) continue;
    std::error_code kind_ec;
    if (fs::is_regular_file(it->path(), kind_ec)) return true;
  }
  return false;
}

std::optional<std::uint64_t> read_max_map_count(const fs::path& file) {
  const auto text = read_file_limited(file, 4096);
  if (!text || !*text) return std::nullopt;
  return parse_u64_text(text::trim_unicode_space(**text));
}

std::optional<std::vector<CrashDumpEntry>> list_crash_dumps(const DayzInstall& install) {
  std::vector<fs::path> places{install.library / "steamapps/compatdata/221100" / profile_in_prefix};
  if (const char* prefix = std::getenv("STEAM_COMPAT_DATA_PATH"); prefix && *prefix) {
    places.push_back(fs::path(prefix) / profile_in_prefix);
  }
  if (const auto steam = find_steam()) {
    places.push_back(steam->root / "steamapps/compatdata/221100" / profile_in_prefix);
  }
  // The first existing folder wins, even if it holds no dumps. When none exists the first place
  // stays chosen, and opening it fails with the error that gives an empty list below.
  fs::path folder = places.front();
  for (const fs::path& p : places) {
    if (is_dir(p)) {
      folder = p;
      break;
    }
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::vector<CrashDumpEntry>{};
    return std::nullopt;
  }
  std::vector<CrashDumpEntry> dumps;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto dump = crash_dump_entry(*it)) dumps.push_back(std::move(*dump));
  }
  return dumps;
}

}  // namespace kelo
