// Steam and the game are found machine-wide by name: tests that run a program under either name
// take turns, through one lock file that every such test (and the page test) opens.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kelo::testing {

// Every user's tests take the same turn, whoever made the file: it is opened for reading only
// (which is all a lock needs), and the one who makes it leaves it writable by all (the umask would
// keep it from the others' "a+" opens). A turn that cannot be had is an error, never a test run
// without one.
class MachineTurn {
 public:
  static constexpr const char* lock_file = "/tmp/kelo-fake-steam.lock";

  MachineTurn() : fd_(open_lock()) {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int error = errno;
        ::close(fd_);
        throw std::runtime_error(std::string("no turn on ") + lock_file + ": " + std::strerror(error));
      }
    }
  }
  ~MachineTurn() { ::close(fd_); }
  MachineTurn(const MachineTurn&) = delete;
  MachineTurn& operator=(const MachineTurn&) = delete;

 private:
  // An existing file is opened without O_CREAT: in a sticky /tmp the kernel may refuse O_CREAT on
  // another user's file even where reading it is allowed.
  static int open_lock() {
    int fd = ::open(lock_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(lock_file, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0)
        ::fchmod(fd, 0666);
      else if (errno == EEXIST)
        fd = ::open(lock_file, O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0)
      throw std::runtime_error(std::string("the machine-wide turn of the fake Steam and game cannot be taken: ") +
                               lock_file + ": " + std::strerror(errno));
    return fd;
  }

  int fd_;
};

}  // namespace kelo::testing
