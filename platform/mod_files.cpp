/*
 * Finds a Workshop item's folders inside a Steam library and checks its files. A scan reads the
 * size Steam recorded, lists the addons folder, tests each PBO archive there against its SHA-1
 * trailer, then walks the item's folder to add up sizes. The damage search runs the same archive
 * test alone, under a deadline. Names are kept as raw bytes for opening files and turned into
 * valid UTF-8 only for comparing and reporting.
 */
#include "platform/mod_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/sha1.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/vdf.hpp"
#include "platform/state_file.hpp"
#include "platform/vdf_file.hpp"
#include "core/workshop_helper_line.hpp"
#include "core/workshop_item.hpp"

namespace kelo {

namespace fs = std::filesystem;

fs::path workshop_dir(const fs::path& library) { return library / "steamapps" / "workshop"; }

fs::path workshop_record_path(const fs::path& library) {
  return workshop_dir(library) / ("appworkshop_" + std::string(dayz_app_id) + ".acf");
}

// The id becomes a path component as it is; scan_mod_files and find_damaged_pbos both parse it
// before they call this.
fs::path workshop_content_dir(const fs::path& library, std::string_view id) {
  return workshop_dir(library) / "content" / dayz_app_id / id;
}

fs::path workshop_download_dir(const fs::path& library, std::string_view id) {
  return workshop_dir(library) / "downloads" / dayz_app_id / id;
}

namespace {

// One zero byte followed by the 20 bytes of a SHA-1 digest.
constexpr std::size_t pbo_trailer = 21;
// Archives are hashed in pieces of 1 MiB, so memory use does not grow with the file, and the
// deadline is looked at before each piece.
constexpr std::size_t hash_piece = std::size_t{1} << 20;

// Owns a file descriptor and closes it on every return path. It cannot be copied, because two
// owners would close the same number twice; a negative number from a failed open is held but not
// closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly `n` bytes; false on a read error or an early end of file.
bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Without a deadline nothing is ever past it; the exact moment of the deadline still counts as in
// time.
bool past(const std::optional<MonotonicTime>& deadline) {
  return deadline && std::chrono::steady_clock::now() > *deadline;
}

enum class EntryType { Directory, Regular, Link, Other, Unknown };

struct Listed {
  std::string name;  // bytes as stored
  EntryType type = EntryType::Unknown;
};

EntryType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISREG(mode)) return EntryType::Regular;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Other;
}

// The entry's own type, never the type of a link's target.
EntryType type_of(int dir_fd, const dirent& e) {
  // Some file systems leave the type out of the directory entry (DT_UNKNOWN). Only then is the
  // extra look at the file needed, and Unknown is the result only when that look fails too.
  switch (e.d_type) {
    case DT_DIR: return EntryType::Directory;
    case DT_REG: return EntryType::Regular;
    case DT_LNK: return EntryType::Link;
    case DT_UNKNOWN: break;
    default: return EntryType::Other;
  }
  struct stat st {};
  if (::fstatat(dir_fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::Unknown;
  return type_of_mode(st.st_mode);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a folder for listing; `follow` decides whether a link as the last component is taken.
DirHandle open_dir(const fs::path& dir, bool follow) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  // A successful fdopendir takes over the descriptor, which closedir then closes; after a failure
  // it is still ours to close.
  if (d == nullptr) ::close(fd);
  return DirHandle(d);
}

// The entries of a folder in directory order, without "." and ".."; nothing when it cannot be
// listed.
std::optional<std::vector<Listed>> list_dir(const fs::path& dir) {
  DirHandle d = open_dir(dir, true);
  if (!d) return std::nullopt;
  std::vector<Listed> out;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // reset before each call because type_of may have left an older error in it.
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return std::nullopt;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.push_back({e->d_name, type_of(::dirfd(d.get()), *e)});
  }
  return out;
}

// Uses stat rather than lstat, so an item folder that is a link to a folder counts as present, in
// line with walk_sizes, which also opens its root through a link.
bool is_directory_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The size Steam recorded for the installed item, when its record says so.
std::optional<std::uint64_t> recorded_size(const fs::path& library, std::string_view id) {
  // Each level of the record may be missing, and a missing one carries a null pointer down to the
  // single check at the end. An unreadable record thus gives no size, the same as an item that is
  // not listed.
  const auto doc = read_vdf_file(workshop_record_path(library));
  if (!doc) return std::nullopt;
  const VdfEntry* top = vdf_child(*doc, "appworkshop");
  const VdfEntry* installed = top ? vdf_child(top->value, "WorkshopItemsInstalled") : nullptr;
  const VdfEntry* item = installed ? vdf_child(installed->value, id) : nullptr;
  const VdfEntry* size = item ? vdf_child(item->value, "size") : nullptr;
  if (size == nullptr || size->value.text() == nullptr) return std::nullopt;
  return parse_u64_text(*size->value.text());
}

// Adds the sizes of every regular file under `root` (links not followed), within the walk's
// limits; false when the entry limit stopped the walk.
bool walk_sizes(const fs::path& root, ModScan& scan) {
  // An explicit stack of folders still to list, each with its depth below the root, stands in for
  // recursion. Only the folder being listed is open, so deep trees do not use up descriptors.
  std::vector<std::pair<fs::path, unsigned>> stack{{root, 0}};
  std::uint64_t entries = 0;
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    // The root may be reached through a link; folders below it never are.
    DirHandle d = open_dir(dir, depth == 0);
    if (!d) {
      // A folder that cannot be opened marks the scan and is passed over; the sizes found
      // elsewhere still count, so the total is then a lower bound.
      scan.unreadable = true;
      continue;
    }
    const int dfd = ::dirfd(d.get());
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d.get());
      if (e == nullptr) {
        if (errno != 0) scan.unreadable = true;
        break;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      // The count covers the whole tree, not one folder, and includes entries of every type.
      if (++entries > mod_walk_entry_limit) {
        scan.unreadable = true;
        return false;
      }
      switch (type_of(dfd, *e)) {
        case EntryType::Unknown: scan.unreadable = true; break;
        case EntryType::Directory:
          // Folders at the depth limit are still listed, but their subfolders are not entered.
          if (depth < mod_walk_depth_limit) {
            stack.emplace_back(dir / e->d_name, depth + 1);
          } else {
            scan.unreadable = true;
          }
          break;
        case EntryType::Regular: {
          struct stat st {};
          if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            scan.unreadable = true;
          } else {
            // This is the file's length, not the disk blocks it takes up.
            scan.size_on_disk += static_cast<std::uint64_t>(st.st_size);
          }
          break;
        }
        case EntryType::Link:
        case EntryType::Other: break;
      }
    }
  }
  return true;
}

}  // namespace

// Hashes everything before the 21-byte trailer and compares the result with the digest stored
// there. A file of 3,000,021 bytes has 3,000,000 bytes to hash, read as two pieces of 1,048,576
// and one of 902,848. A file shorter than the trailer, or whose trailer does not start with a zero
// byte, counts as having no checksum rather than as damaged.
PboVerdict verify_pbo(const fs::path& file, std::optional<MonotonicTime> deadline) {
  const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return PboVerdict::Unreadable;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return PboVerdict::Unreadable;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < pbo_trailer) return PboVerdict::NoChecksum;
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  Sha1 sha;
  const auto buffer = std::make_unique<std::uint8_t[]>(hash_piece);
  std::uint64_t remaining = size - pbo_trailer;
  while (remaining > 0) {
    if (past(deadline)) return PboVerdict::TimedOut;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, hash_piece));
    // The size was taken once at the start, so a file that shrinks meanwhile ends early here and
    // is reported as unreadable, not damaged.
    if (!read_exact(fd.get(), buffer.get(), n)) return PboVerdict::Unreadable;
    sha1_update(sha, std::span<const std::uint8_t>(buffer.get(), n));
    remaining -= n;
  }
  std::uint8_t trailer[pbo_trailer];
  if (::lseek(fd.get(), static_cast<off_t>(size - pbo_trailer), SEEK_SET) < 0) return PboVerdict::Unreadable;
  if (!read_exact(fd.get(), trailer, pbo_trailer)) return PboVerdict::Unreadable;
  if (past(deadline)) return PboVerdict::TimedOut;
  const Sha1Digest digest = sha1_finalize(sha);
  if (trailer[0] != 0) return PboVerdict::NoChecksum;
  return std::equal(digest.begin(), digest.end(), trailer + 1) ? PboVerdict::Ok : PboVerdict::Damaged;
}

// Compares names without regard to ASCII case, since the folder may be stored as "Addons" or
// "addons". The first match in directory order wins, and a link to a folder does not match because
// entries keep their own type.
std::optional<fs::path> find_addons_dir(const fs::path& folder) {
  const auto entries = list_dir(folder);
  if (!entries) return std::nullopt;
  for (const Listed& e : *entries) {
    if (e.type != EntryType::Directory) continue;
    if (text::ascii_lower(text::utf8_lossy(e.name)) == "addons") return folder / e.name;
  }
  return std::nullopt;
}

ModScan scan_mod_files(const fs::path& library, std::string_view id) {
  ModScan scan;
  if (!parse_workshop_id(id)) return scan;
  // Read before the folder check, so the recorded size is reported even when the item's folder is
  // absent.
  scan.expected_size = recorded_size(library, id);
  const fs::path content = workshop_content_dir(library, id);
  if (!is_directory_following_links(content)) return scan;
  scan.folder_present = true;

  std::vector<std::pair<std::string, fs::path>> archives;
  if (const auto addons = find_addons_dir(content)) {
    if (const auto entries = list_dir(*addons)) {
      // An empty list means the addons folder was read and holds no regular files; no list at all
      // means it was not found or could not be listed.
      scan.files.emplace();
      for (const Listed& e : *entries) {
        if (e.type != EntryType::Regular) continue;
        std::string name = text::utf8_lossy(e.name);
        // The path is built from the raw name, because the converted one may no longer match the
        // file on disk.
        if (is_pbo_name(name)) archives.emplace_back(name, *addons / e.name);
        scan.files->push_back(std::move(name));
      }
    }
  }
  for (const auto& [name, path] : archives) {
    switch (verify_pbo(path)) {
      case PboVerdict::Damaged: scan.damaged.push_back(name); break;
      case PboVerdict::Unreadable: scan.unreadable = true; break;
      // Archives that pass and archives without a checksum are both left out of the damaged list.
      // TimedOut cannot occur, as no deadline is given.
      default: break;
    }
  }
  // Directory order is arbitrary; sorting makes repeated scans give the same list.
  std::sort(scan.damaged.begin(), scan.damaged.end());
  // The result can be ignored: a walk stopped by the entry limit has already set `unreadable`.
  walk_sizes(content, scan);
  return scan;
}

// An empty list is an answer, no damage found, and differs from nothing, which means the id, the
// folder or the time did not allow one.
std::optional<std::vector<std::string>> find_damaged_pbos(const fs::path& library, std::string_view id,
                                                          MonotonicTime deadline) {
  if (!parse_workshop_id(id)) return std::nullopt;
  const auto addons = find_addons_dir(workshop_content_dir(library, id));
  if (!addons) return std::nullopt;
  const auto entries = list_dir(*addons);
  if (!entries) return std::nullopt;
  std::vector<std::string> damaged;
  for (const Listed& e : *entries) {
    std::string name = text::utf8_lossy(e.name);
    if (!is_pbo_name(name) || e.type != EntryType::Regular) continue;
    switch (verify_pbo(*addons / e.name, deadline)) {
      case PboVerdict::Ok: break;
      case PboVerdict::Damaged: damaged.push_back(std::move(name)); break;
      default:
        // A failed test gives no answer only once time is up; before that it is passed over.
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        break;
    }
  }
  std::sort(damaged.begin(), damaged.end());
  return damaged;
}

std::optional<std::string> read_mod_meta(const fs::path& content_dir) {
  // Read no further than a meta.cpp can be long: a longer file is unreadable.
  auto read_text = [](const fs::path& p) -> std::optional<std::string> {
    auto read = read_file_limited(p, mod_meta_max_bytes);
    if (!read || !*read || (*read)->size() > mod_meta_max_bytes) return std::nullopt;
    if (!text::is_valid_utf8(**read)) return std::nullopt;
    return std::move(**read);
  };
  auto text_of = read_text(content_dir / "meta.cpp");
  // The exact name is tried first to spare a listing. The search without regard to case then tries
  // only the first regular file that matches.
  if (!text_of) {
    const auto entries = list_dir(content_dir);
    if (!entries) return std::nullopt;
    for (const Listed& e : *entries) {
      if (e.type != EntryType::Regular) continue;
      if (text::ascii_lower(text::utf8_lossy(e.name)) != "meta.cpp") continue;
      text_of = read_text(content_dir / e.name);
      break;
    }
    if (!text_of) return std::nullopt;
  }
  return mod_meta_name(*text_of);
}

}  // namespace kelo
