#include "platform/user_config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/json_message.hpp"
#include "platform/file_ops.hpp"
#include "platform/state_file.hpp"

namespace kelo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view file_name = user_config_file;

// Without hard links (some file systems refuse them) the file is created in place and removed
// again when its write fails, so that no half-written list stays behind.
IoResult<void> create_in_place(const fs::path& path) {
  const auto& ops = file_ops();
  int fd = ops.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return tl::unexpected(io_error_from_errno(errno));
  }
  int err = write_all(fd, default_user_config_text);
  if (err == 0 && ops.fsync(fd) != 0) err = errno;
  if (ops.close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ops.unlink(path.c_str());
    return tl::unexpected(io_error_from_errno(err));
  }
  return {};
}

}  // namespace

tl::expected<UserConfig, ConfigError> load_user_config(const fs::path& data_dir) {
  auto bytes = read_file_whole(data_dir / file_name);
  if (!bytes) return tl::unexpected(ConfigError::unreadable(std::string(file_name), bytes.error().text));
  if (!*bytes) return UserConfig{};
  auto config = json::from_text<UserConfig>(**bytes);
  // The player's own file may hold passwords: its messages name what they found by kind only.
  if (!config)
    return tl::unexpected(
        ConfigError::invalid(std::string(file_name), json::message_without_values(config.error().text())));
  return std::move(*config);
}

IoResult<fs::path> ensure_user_config_file(const fs::path& data_dir) {
  if (auto r = create_dirs(data_dir); !r) return tl::unexpected(r.error());
  const fs::path path = data_dir / file_name;
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return path;

  // A complete, flushed file is linked into place: the link fails rather than replace a file
  // that appeared meanwhile.
  auto temp = write_temp_file(path, default_user_config_text, false);
  if (!temp) return tl::unexpected(temp.error());
  const auto& ops = file_ops();
  int linked = ops.link(temp->c_str(), path.c_str());
  int err = linked == 0 ? 0 : errno;
  ops.unlink(temp->c_str());
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
    if (auto r = create_in_place(path); !r) return tl::unexpected(r.error());
    err = 0;
  }
  if (err != 0 && err != EEXIST) return tl::unexpected(io_error_from_errno(err));
  sync_directory(data_dir);
  return path;
}

}  // namespace kelo
