// Steam and the game are found machine-wide by name: tests that run a program under either name
// take turns, through one lock file that every such test (and the page test) opens.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kelo::testing {

class MachineTurn {
 public:
  MachineTurn() : fd_(::open("/tmp/kelo-fake-steam.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~MachineTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  MachineTurn(const MachineTurn&) = delete;
  MachineTurn& operator=(const MachineTurn&) = delete;

 private:
  int fd_;
};

}  // namespace kelo::testing
