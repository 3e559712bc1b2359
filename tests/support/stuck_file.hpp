// A file that never answers, as one on a network share that stopped answering: a FIFO that
// nobody writes, so that opening it for reading waits without end. Whoever waits on it is let go
// when the object goes (or at `release`): it then reads an empty file.
#pragma once

#include <filesystem>

namespace kelo::testing {

class StuckFile {
 public:
  // Makes the FIFO at `path`; its folder must exist.
  explicit StuckFile(std::filesystem::path path);
  // Releases whoever still waits on it, and removes it.
  ~StuckFile();
  StuckFile(const StuckFile&) = delete;
  StuckFile& operator=(const StuckFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Lets every reader waiting now go, and keeps letting those that come later go: from here on
  // the file answers as an empty one.
  void release();

 private:
  std::filesystem::path path_;
};

}  // namespace kelo::testing
