#include "platform/game_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/text.hpp"
#include "core/vdf.hpp"
#include "platform/crash_dump_entry.hpp"
#include "platform/state_file.hpp"
#include "platform/steam_install.hpp"

namespace kelo {

namespace fs = std::filesystem;

namespace {

// "ProductVersion" in UTF-16LE.
constexpr char version_key[] = "P\0r\0o\0d\0u\0c\0t\0V\0e\0r\0s\0i\0o\0n\0";
constexpr std::size_t key_bytes = sizeof version_key - 1;  // 28
constexpr std::size_t window_bytes = 64 * 2;
constexpr std::size_t piece_bytes = 1 << 20;

static_assert(key_bytes == 28);

// The version text of the value window after one key occurrence, or nothing when it is empty or
// holds anything but digits and dots. `window` may be shorter than 128 bytes at the file's end.
std::optional<std::string> version_in_window(std::string_view window) {
  const std::size_t units = std::min(window.size(), window_bytes) / 2;
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(window[2 * i]) |
                                 (static_cast<unsigned char>(window[2 * i + 1]) << 8));
  };
  std::size_t i = 0;
  while (i < units && unit(i) == 0) ++i;  // the key's terminator and alignment
  std::string text;
  for (; i < units && unit(i) != 0; ++i) {
    const char16_t u = unit(i);
    char32_t c = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units || unit(i + 1) < 0xDC00 || unit(i + 1) > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    if (c != U'.' && (c < U'0' || c > U'9')) return std::nullopt;
    text.push_back(static_cast<char>(c));
  }
  if (text.empty()) return std::nullopt;
  return text;
}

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

std::optional<std::string> find_product_version(const fs::path& executable) {
  const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // `buffer` holds the file from offset `base`; key occurrences are looked for from `next` on, and
  // only where the whole value window is already in the buffer (or the file has ended), so a key
  // or window across a piece boundary is seen whole.
  std::string buffer;
  std::size_t next = 0;
  bool at_end = false;
  std::optional<std::string> found;
  while (!found) {
    const std::size_t held = buffer.size();
    buffer.resize(held + piece_bytes);
    ssize_t got;
    do {
      got = ::read(fd, buffer.data() + held, piece_bytes);
    } while (got < 0 && errno == EINTR);
    if (got < 0) break;  // a read error: the file cannot be searched
    buffer.resize(held + static_cast<std::size_t>(got));
    at_end = got == 0;
    const std::size_t reach = key_bytes + window_bytes;
    const std::size_t limit =
        at_end ? buffer.size() : (buffer.size() >= reach ? buffer.size() - reach + 1 : 0);
    while (next < limit) {
      const void* hit = ::memmem(buffer.data() + next, buffer.size() - next, version_key, key_bytes);
      if (hit == nullptr) {
        next = limit;
        break;
      }
      const std::size_t at = static_cast<const char*>(hit) - buffer.data();
      if (at >= limit) {
        next = limit;
        break;
      }
      found = version_in_window(std::string_view(buffer).substr(at + key_bytes));
      if (found) break;
      next = at + 1;
    }
    if (at_end) break;
    buffer.erase(0, next);
    next = 0;
  }
  ::close(fd);
  return found;
}

std::optional<std::string> read_game_version(const DayzInstall& install) {
  const fs::path executable = install.game_dir / "DayZ_x64.exe";
  struct stat st {};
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
