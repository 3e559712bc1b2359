// The reader of the Workshop helper's standard output. It runs on a thread of its own for one
// helper run, owned by the helper's handle, and turns status lines into entries of the shared record that the mods job polls;
// the lists are bounded between two polls.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "core/workshop_helper_line.hpp"

namespace kelo {

inline constexpr std::size_t helper_items_limit = 256;
inline constexpr std::size_t helper_events_limit = 1024;

struct HelperOutput {
  std::mutex mutex;
  bool finished = false;                 // the helper's output has ended
  std::vector<helper::Item> items;       // the latest item line per Workshop id
  std::vector<HelperLine> events;        // every other line, in arrival order
};

// Reads `fd` until end of file, a read failure or, when `stop_fd` is given, until `stop_fd` can be
// read or is closed at its other end; then sets `finished` and closes `fd` and `stop_fd`. The body
// of the thread that the helper's handle owns and shares `output` with the job.
void read_helper_output(int fd, HelperOutput& output, int stop_fd = -1);

}  // namespace kelo
