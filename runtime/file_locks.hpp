// The mutexes of the files that blocking steps write from pool threads. They guard the files,
// never the state. Order: documents before revisions.
#pragma once

#include <cstdint>
#include <mutex>

namespace kelo {

struct FileLocks {
  std::mutex revisions;   // the accepted revisions
  std::mutex documents;   // the saved catalog, server list and passports
  std::mutex journal;     // the launch journal
  std::mutex read_marks;  // the news read marks
  // Copies of the read marks are numbered on the strand as they are taken; a copy that reaches
  // the file after a newer one was written is dropped (`read_marks_written`: under `read_marks`).
  std::uint64_t read_marks_taken = 0;
  std::uint64_t read_marks_written = 0;
};

}  // namespace kelo
