/*
 * Routes file system calls through a replaceable table, with one helper that writes a whole buffer
 * through it.
 */
#include "platform/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kelo {

const FileOps& real_file_ops() {
  // The entries are matched by position, so their order must follow the fields of FileOps.
  static const FileOps ops{
      [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
      [](int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); },
      [](int fd, const void* buf, std::size_t n) { return ::write(fd, buf, n); },
      [](int fd) { return ::fsync(fd); },
      [](int fd) { return ::close(fd); },
      [](const char* from, const char* to) { return std::rename(from, to); },
      [](const char* from, const char* to) { return ::link(from, to); },
      [](const char* path) { return ::unlink(path); },
      [](const char* path, mode_t mode) { return ::mkdir(path, mode); },
  };
  return ops;
}

FileOps& file_ops() {
  // This is a changeable copy, so replacing an entry leaves the real table intact.
  static FileOps ops = real_file_ops();
  return ops;
}

// Returns 0 or an error number; after a failure, part of the bytes may already be written.
int write_all(int fd, std::string_view bytes) {
  const auto& ops = file_ops();
  while (!bytes.empty()) {
    const ssize_t n = ops.write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Retrying a write that takes nothing could loop forever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace kelo
