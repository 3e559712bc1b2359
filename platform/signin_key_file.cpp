/*
 * Loads, replaces, removes and empties the sign-in key kept in "signin.key" in the data directory.
 * Saving goes through a temporary file, while emptying cuts the existing file in place.
 */
#include "platform/signin_key_file.hpp"

#include <errno.h>
#include <fcntl.h>

#include "core/site_answers.hpp"
#include "core/text.hpp"
#include "platform/data_home.hpp"
#include "platform/file_ops.hpp"
#include "platform/state_file.hpp"

namespace kelo {

namespace {
constexpr std::uint64_t signin_key_read_limit = 1024;
}

IoResult<std::optional<std::string>> load_signin_key(const DataHome& home) {
  auto bytes = read_file_limited(home.data_dir / "signin.key", signin_key_read_limit);
  if (!bytes) return tl::unexpected(bytes.error());
  // Bytes that are not UTF-8 count as no key, just like a missing file; only a failed read is an
  // error.
  if (!*bytes || !text::is_valid_utf8(**bytes)) return std::optional<std::string>{};
  return parse_signin_key(**bytes);
}

IoResult<void> save_signin_key(const DataHome& home, const std::optional<std::string>& key) {
  const auto path = home.data_dir / "signin.key";
  if (!key) return remove_file_if_present(path);
  auto temp = write_temp_file(path, *key, true);
  if (!temp) return tl::unexpected(temp.error());
  return commit_temp_file(*temp, path);
}

// O_TRUNC does the emptying at open, so nothing is written. Without O_CREAT a missing file gives
// ENOENT, which counts as success, and O_NOFOLLOW makes a symbolic link fail instead of emptying
// its target.
bool empty_signin_key_file(const DataHome& home) {
  const auto path = home.data_dir / "signin.key";
  const int fd = file_ops().open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == ENOENT;
  return file_ops().close(fd) == 0;
}

}  // namespace kelo
