#include "platform/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace kelo {

const FileOps& real_file_ops() {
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
  static FileOps ops = real_file_ops();
  return ops;
}

}  // namespace kelo
