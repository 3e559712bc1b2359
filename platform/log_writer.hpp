// The launcher's log: any thread hands a line to `log_line`, which stamps it with the UTC time and
// queues it; one writer thread appends the lines in order to "launcher.log" and moves the file
// aside to "launcher.log.1" once it has reached 524,288 bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/log_text.hpp"
#include "platform/io_error.hpp"

namespace kelo {

inline constexpr std::uint64_t log_rotate_bytes = 524'288;

// How long the last holder of the log, or the process at an orderly exit while the log is still
// held, waits for the writer to empty the queue.
inline constexpr std::chrono::milliseconds log_drain_wait{2000};

using WallClock = std::chrono::system_clock::time_point (*)();

// The sending end of the log queue; the last copy to go closes the queue and waits (bounded) for
// the writer thread to write what is still queued. A log still held when the process exits in
// order (return from main, std::exit) is written out the same way by a static destructor.
struct LogSender;

struct LogSink {
  std::shared_ptr<LogSender> sender;
  std::filesystem::path path;  // "{logs}/launcher.log"
  WallClock now = &std::chrono::system_clock::now;
};

// Starts the writer thread for "{logs_dir}/launcher.log". Touches neither the directory nor the
// file. Fails only with "failed to spawn thread".
tl::expected<LogSink, std::string> start_log_writer(const std::filesystem::path& logs_dir);

// Queues "{UTC timestamp} {text}" with the values of "-password=" masked. Never blocks on the
// disk; a line for a stopped writer is dropped.
void log_line(const LogSink& sink, std::string_view text);

// Closes the queue and waits (bounded as above) until the writer has written what was queued:
// for a process about to end without its orderly exit. Lines queued afterwards are dropped.
void finish_log(const LogSink& sink);

// The path with ".1" appended to its last component.
std::filesystem::path rotated_log_path(const std::filesystem::path& log_path);

// Appends `single_line(line)` and a line feed to the log, creating its directory, after moving a
// file of at least `limit` bytes aside. A line that cannot be written whole leaves nothing of
// itself behind. A failed move does not lose the line while the current
// file is under twice the limit (it is appended there); from that size on the line is dropped
// and the move's failure returned.
IoResult<void> append_log_line(const std::filesystem::path& log_path, std::string_view line,
                               std::uint64_t limit);

// The last `n` bytes of a file (all of a shorter one); nothing when it cannot be read.
std::string read_file_from(const std::filesystem::path& path, std::uint64_t n);
// `read_file_from` decoded as UTF-8 with U+FFFD for invalid sequences.
std::string read_file_tail(const std::filesystem::path& path, std::uint64_t n);
// The last `n` bytes of the log across the rotation, starting after the first line feed when the
// text may begin inside a line.
std::string read_log_tail(const LogSink& sink, std::uint64_t n);

}  // namespace kelo
