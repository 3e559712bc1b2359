// The system calls through which every state file and the log are written. Production code uses
// the real calls; tests replace single entries to make one step fail (the test machines run as
// root, so permission errors cannot be provoked for real).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace kelo {

struct FileOps {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, std::size_t n);
  ssize_t (*write)(int fd, const void* buf, std::size_t n);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
};

// The real system calls.
const FileOps& real_file_ops();

// The calls in use, process-wide. Only tests change them, and only while no other thread writes
// files.
FileOps& file_ops();

// Writes every byte through `file_ops()`, retrying short writes and interruptions. 0 when all
// was written, otherwise the error number (EIO for a write that wrote nothing).
int write_all(int fd, std::string_view bytes);

}  // namespace kelo
