#include "tests/support/stuck_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace kelo::testing {

StuckFile::StuckFile(std::filesystem::path path) : path_(std::move(path)) {
  EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_;
}

StuckFile::~StuckFile() {
  release();
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void StuckFile::release() {
  // A reader waiting in its open counts as a reader, so a writer's open that does not wait
  // succeeds while one is there; opening and closing the writing end lets every such reader go
  // with an end of file. Readers that come a moment later are caught by the next round; the
  // rounds end once two in a row find nobody waiting.
  int quiet = 0;
  for (int round = 0; round < 200 && quiet < 2; ++round) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      quiet = 0;
    } else if (errno == ENXIO) {
      ++quiet;
    } else {
      break;  // gone, or not a FIFO any more
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // From now on the path is an empty regular file.
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  if (std::filesystem::exists(path_.parent_path(), ec)) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace kelo::testing
