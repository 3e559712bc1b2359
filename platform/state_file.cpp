/*
 * Replaces files whole, reads them back through one loop, and spots temporary files whose writer
 * has died. A replacement runs through `write_temp_file`, `rename_temp_file` and `sync_directory`
 * in that order: the data is flushed before the rename and the directory after it. Most system
 * calls go through the `file_ops` table, while `stat`, `getpid` and `kill` are called directly.
 * The shared state is an atomic counter, which together with the process id makes temporary names
 * differ between threads and processes. `temp_file_writer` parses the names that `write_temp_file`
 * builds, so the two must change together.
 */
#include "platform/state_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "platform/file_ops.hpp"

namespace kelo {

namespace fs = std::filesystem;

namespace {

// Process-wide counter of temporary file names.
std::atomic<std::uint64_t> temp_counter{0};

// Tries further counter values when a name is taken; beyond this many something is wrong.
constexpr int max_temp_attempts = 1000;

bool is_dir_at(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// EEXIST counts as success when a directory is there, since another process may have made it
// between the failed attempt and this one.
IoResult<void> mkdir_one(const fs::path& dir) {
  if (file_ops().mkdir(dir.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == EEXIST && is_dir_at(dir)) return {};
  return tl::unexpected(io_error_from_errno(err));
}

// A missing file gives an empty optional, an empty file an engaged empty string. A read never asks
// for more than what is left of `cap`, so the subtraction cannot wrap. With a cap of 65,537 and
// full buffers, four reads of 16,384 bytes leave 1, the fifth asks for that byte, and the loop
// ends at 0.
IoResult<std::optional<std::string>> read_up_to(const fs::path& path,
                                                std::optional<std::uint64_t> cap,
                                                bool follow_links = true) {
  const auto& ops = file_ops();
  int fd = ops.open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW), 0);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return std::optional<std::string>{};
    return tl::unexpected(io_error_from_errno(err));
  }
  std::string out;
  char buf[16384];
  for (;;) {
    std::size_t want = sizeof buf;
    if (cap) {
      std::uint64_t left = *cap - out.size();
      if (left == 0) break;
      if (left < want) want = static_cast<std::size_t>(left);
    }
    ssize_t n = ops.read(fd, buf, want);
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      int err = errno;
      ops.close(fd);
      return tl::unexpected(io_error_from_errno(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ops.close(fd);
  return std::optional<std::string>(std::move(out));
}

}  // namespace

IoResult<void> create_dirs(const fs::path& dir_in) {
  fs::path dir = dir_in;
  if (!dir.empty() && !dir.has_filename()) dir = dir.parent_path();  // "a/b/" -> "a/b"
  if (dir.empty() || is_dir_at(dir)) return {};
  // The deepest directory is tried first, and only ENOENT leads to the parents. With just "a"
  // present, "a/b/c" fails, the recursion makes "a/b", and `mkdir_one` then makes "a/b/c".
  if (file_ops().mkdir(dir.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == EEXIST && is_dir_at(dir)) return {};
  if (err != ENOENT) return tl::unexpected(io_error_from_errno(err));
  fs::path parent = dir.parent_path();
  // Ends the recursion: a single relative name has an empty parent, and the root is its own
  // parent.
  if (parent.empty() || parent == dir) return tl::unexpected(io_error_from_errno(err));
  if (auto r = create_dirs(parent); !r) return r;
  return mkdir_one(dir);
}

IoResult<fs::path> write_temp_file(const fs::path& target, std::string_view bytes,
                                   bool private_file) {
  if (target.empty() || !target.has_filename() || target.filename() == ".." ||
      target.filename() == ".")
    return tl::unexpected(io_error("no parent"));
  if (auto r = create_dirs(target.parent_path()); !r) return tl::unexpected(r.error());

  const auto& ops = file_ops();
  const mode_t mode = private_file ? 0600 : 0666;
  const long pid = static_cast<long>(::getpid());
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < max_temp_attempts; ++attempt) {
    std::uint64_t n = temp_counter.fetch_add(1);
    temp = target;
    // The name is appended to the full target path, so both files share a directory and the later
    // rename does not cross file systems.
    temp += fmt::format(".{}.{}.tmp", pid, n);
    fd = ops.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only a taken name is worth another counter value; any other error would repeat.
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return tl::unexpected(io_error_from_errno(errno));

  // `err` is taken by value at the call, before closing and unlinking can overwrite errno.
  auto fail = [&](int err, bool opened) -> IoResult<fs::path> {
    if (opened) ops.close(fd);
    ops.unlink(temp.c_str());
    return tl::unexpected(io_error_from_errno(err));
  };
  if (const int err = write_all(fd, bytes); err != 0) return fail(err, true);
  // Without this flush a crash after the rename could leave the target's name on incomplete data.
  if (ops.fsync(fd) != 0) return fail(errno, true);
  // Closing can still report a write error. The descriptor is not closed a second time then, as
  // its number may already belong to another thread's file.
  if (ops.close(fd) != 0) return fail(errno, false);
  return temp;
}

namespace {

// The process id of a name "{target}.{pid}.{counter}.tmp", as `write_temp_file` makes them;
// `name` is left as the target's name.
std::optional<long> temp_file_writer(std::string_view& name) {
  constexpr std::string_view suffix = ".tmp";
  if (!name.ends_with(suffix)) return std::nullopt;
  name.remove_suffix(suffix.size());
  // Cuts one ".{digits}" off the end of `rest`, which changes only on success. For
  // "settings.json.4120.7.tmp" the first call takes 7, the second takes 4120, and "settings.json"
  // remains. A dot at position 0 is refused because no target name would be left.
  const auto number_before = [&](std::string_view& rest) -> std::optional<long> {
    const auto dot = rest.rfind('.');
    // Up to 18 digits: more are no process id or counter (and would not fit).
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size() || rest.size() - dot - 1 > 18)
      return std::nullopt;
    long value = 0;
    for (char c : rest.substr(dot + 1)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    rest = rest.substr(0, dot);
    return value;
  };
  std::string_view rest = name;
  if (!number_before(rest)) return std::nullopt;  // the counter
  const auto pid = number_before(rest);
  if (pid) name = rest;
  return pid;
}

// True only when the system says no such process exists: a process that runs (or one this user
// may not signal) may still be writing.
bool process_ended(long pid) {
  // For `kill`, zero and negative numbers mean process groups, not one process.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only checks that the process exists.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::optional<std::string> stale_temp_file_target(std::string_view name) {
  std::string_view target = name;
  const auto writer = temp_file_writer(target);
  // A process id since reused by another program counts as running, so that file stays for a later
  // pass.
  if (!writer || *writer == static_cast<long>(::getpid()) || !process_ended(*writer)) return std::nullopt;
  return std::string(target);
}

void sync_directory(const fs::path& dir) {
  const auto& ops = file_ops();
  // The parent path of a bare file name is empty, which stands for the working directory.
  fs::path d = dir.empty() ? fs::path(".") : dir;
  int fd = ops.open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  ops.fsync(fd);
  ops.close(fd);
}

IoResult<void> rename_temp_file(const fs::path& temp, const fs::path& target) {
  const auto& ops = file_ops();
  if (ops.rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first, because the unlink may change errno.
    int err = errno;
    ops.unlink(temp.c_str());
    return tl::unexpected(io_error_from_errno(err));
  }
  return {};
}

IoResult<void> commit_temp_file(const fs::path& temp, const fs::path& target) {
  auto renamed = rename_temp_file(temp, target);
  if (!renamed) return renamed;
  sync_directory(target.parent_path());
  return {};
}

IoResult<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
  auto temp = write_temp_file(target, bytes, false);
  if (!temp) return tl::unexpected(temp.error());
  return commit_temp_file(*temp, target);
}

IoResult<std::optional<std::string>> read_file_limited(const fs::path& path, std::uint64_t limit,
                                                       bool follow_links) {
  return read_up_to(path, limit + 1, follow_links);
}

IoResult<std::optional<std::string>> read_file_whole(const fs::path& path) {
  return read_up_to(path, std::nullopt);
}

IoResult<std::optional<std::string>> read_document_file(const fs::path& path) {
  return read_file_limited(path, document_read_limit);
}

IoResult<void> remove_file_if_present(const fs::path& path) {
  if (file_ops().unlink(path.c_str()) == 0) return {};
  int err = errno;
  if (err == ENOENT) return {};
  return tl::unexpected(io_error_from_errno(err));
}

fs::path sig_path(const fs::path& path) {
  fs::path p = path;
  // Appends to the name instead of replacing the extension: "catalog.json" becomes
  // "catalog.json.sig".
  p += ".sig";
  return p;
}


}  // namespace kelo
