/*
 * Turns a raw byte stream into parsed status lines while holding only a bounded amount of it.
 * Bytes arrive in small steps, each step trims the pending line to what may still matter, and a
 * line feed hands it to the parser. Results go into the shared record under its mutex, where the
 * consumer picks them up. Bytes after the last line feed are dropped when the stream ends.
 */
#include "platform/workshop_helper_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <poll.h>
#include <unistd.h>

#include "core/text.hpp"

namespace kelo {

namespace {

constexpr std::size_t buffer_size = 8192;
constexpr std::size_t step_limit = 512;
constexpr std::size_t line_limit = 512;

// Buffered reads from a descriptor, one step at a time: bytes up to and including the next line
// feed, at most `step_limit` of them.
class StepReader {
 public:
  StepReader(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

  // Appends one step to `line`. Returns the number of bytes taken (0 at the end of the output
  // or on a read failure) and whether the step ended with a line feed.
  std::size_t step(std::string& line, bool& ended_with_line_feed) {
    ended_with_line_feed = false;
    std::size_t taken = 0;
    while (taken < step_limit) {
      if (pos_ == len_ && !fill()) break;
      // Without a line feed in 8192 buffered bytes, one step takes 512 and leaves 7680 for later
      // steps.
      const std::size_t room = std::min(step_limit - taken, len_ - pos_);
      const char* start = buffer_ + pos_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', room));
      const std::size_t n = nl != nullptr ? static_cast<std::size_t>(nl - start) + 1 : room;
      line.append(start, n);
      pos_ += n;
      taken += n;
      if (nl != nullptr) {
        ended_with_line_feed = true;
        break;
      }
    }
    return taken;
  }

 private:
  // Called only when the buffer is used up, as it overwrites it from the start. With a stop
  // descriptor it waits for either one, and a stop wins even when output is ready too.
  bool fill() {
    for (;;) {
      if (stop_fd_ >= 0) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[1].revents != 0) return false;
      }
      const ssize_t n = ::read(fd_, buffer_, buffer_size);
      if (n > 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  int fd_;
  int stop_fd_;
  char buffer_[buffer_size];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Drops everything before the last marker, so noise printed ahead of a status on the same line
// does not spoil it. Without a marker only a tail one byte shorter than the marker stays.
void keep_from_last_marker(std::string& line) {
  const auto at = line.rfind(helper_line_marker);
  if (at != std::string::npos) {
    line.erase(0, at);
  } else if (line.size() > helper_line_marker.size() - 1) {
    // A marker may be split between two steps.
    line.erase(0, line.size() - (helper_line_marker.size() - 1));
  }
  // An unfinished status of 512 bytes survives; one more byte discards it.
  if (line.size() > line_limit) line.clear();
}

// Items are merged by id, so a newer report overwrites the older one. At the limits new ids and
// new events are dropped, while known ids are still updated.
void store(HelperLine parsed, HelperOutput& output) {
  std::lock_guard lock(output.mutex);
  if (auto* item = std::get_if<helper::Item>(&parsed)) {
    auto same = std::find_if(output.items.begin(), output.items.end(),
                             [&](const helper::Item& i) { return i.id == item->id; });
    if (same != output.items.end()) {
      same->phase = item->phase;
      same->downloaded = item->downloaded;
      same->total = item->total;
    } else if (output.items.size() < helper_items_limit) {
      output.items.push_back(std::move(*item));
    }
    return;
  }
  if (output.events.size() < helper_events_limit) output.events.push_back(std::move(parsed));
}

}  // namespace

void read_helper_output(int fd, HelperOutput& output, int stop_fd) {
  // On the heap, because the reader contains its whole 8192-byte buffer.
  auto reader = std::make_unique<StepReader>(fd, stop_fd);
  std::string line;
  for (;;) {
    bool line_feed = false;
    if (reader->step(line, line_feed) == 0) break;
    keep_from_last_marker(line);
    // The partial line stays and the next step appends to it.
    if (!line_feed) continue;
    if (text::is_valid_utf8(line)) {
      if (auto parsed = parse_helper_line(text::trim_unicode_space(line))) store(std::move(*parsed), output);
    }
    line.clear();
  }
  {
    std::lock_guard lock(output.mutex);
    // Set after the last store, so whoever sees it has every line within reach.
    output.finished = true;
  }
  ::close(fd);
  if (stop_fd >= 0) ::close(stop_fd);
}

}  // namespace kelo
