#include "platform/kept_copy.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/file_ops.hpp"
#include "platform/state_file.hpp"

namespace kelo {

namespace fs = std::filesystem;

fs::path kept_copy_path(const fs::path& file, int index) {
  auto path = file;
  path += ".bad";
  if (index > 0) path += fmt::format(".{}", index + 1);
  return path;
}

int kept_name_state(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return EEXIST;
  return errno == ENOENT ? 0 : errno;
}

IoError kept_names_taken(const fs::path& file) {
  IoError taken = io_error(fmt::format("{} to {} are all taken", kept_copy_path(file, 0).filename().string(),
                                       kept_copy_path(file, kept_copy_names - 1).filename().string()));
  taken.kind = IoErrorKind::AlreadyExists;
  return taken;
}

namespace {

// Gives `from` the name `to` unless `to` is taken: 0, or the error number (EEXIST when taken).
// A link cannot replace anything; where the file system has no links (or `from` is a folder), a
// name found free is taken by a rename (only this process writes these names).
int move_without_replacing(const fs::path& from, const fs::path& to) {
  const auto& ops = file_ops();
  if (ops.link(from.c_str(), to.c_str()) == 0) {
    if (ops.unlink(from.c_str()) == 0 || errno == ENOENT) return 0;
    const int err = errno;
    ops.unlink(to.c_str());
    return err;
  }
  const int err = errno;
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return err;
  if (const int state = kept_name_state(to); state != 0) return state;
  return ops.rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

IoResult<fs::path> move_to_kept_name(const fs::path& file) {
  for (int index = 0; index < kept_copy_names; ++index) {
    const auto kept = kept_copy_path(file, index);
    const int err = move_without_replacing(file, kept);
    if (err == EEXIST) continue;
    if (err != 0) return tl::unexpected(io_error_from_errno(err));
    sync_directory(file.parent_path());
    return kept;
  }
  return tl::unexpected(kept_names_taken(file));
}

}  // namespace kelo
