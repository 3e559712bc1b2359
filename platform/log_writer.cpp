#include "platform/log_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log_text.hpp"
#include "core/text.hpp"
#include "platform/file_ops.hpp"
#include "platform/state_file.hpp"

namespace kelo {

namespace fs = std::filesystem;

namespace {

struct LogQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool closed = false;
  bool writer_done = false;
};

void log_writer_thread(std::shared_ptr<LogQueue> q, fs::path path) {
  std::unique_lock lock(q->mutex);
  for (;;) {
    q->changed.wait(lock, [&] { return q->closed || !q->lines.empty(); });
    if (q->lines.empty()) break;  // closed and drained
    std::string line = std::move(q->lines.front());
    q->lines.pop_front();
    lock.unlock();
    // A line that cannot be written is lost; the log is the only place it could be reported.
    (void)append_log_line(path, line, log_rotate_bytes);
    lock.lock();
  }
  q->writer_done = true;
  q->changed.notify_all();
}

// Closes the queue and waits, at most `log_drain_wait`, until the writer has written every line
// still in it. True when the writer finished.
bool close_and_drain(LogQueue& q) {
  std::unique_lock lock(q.mutex);
  q.closed = true;
  q.changed.notify_all();
  return q.changed.wait_for(lock, log_drain_wait, [&] { return q.writer_done; });
}

}  // namespace

struct LogSender {
  std::shared_ptr<LogQueue> queue;
  std::thread writer;

  LogSender() = default;
  LogSender(const LogSender&) = delete;
  LogSender& operator=(const LogSender&) = delete;
  ~LogSender() { finish(); }

  // Closes the queue, waits (bounded) until the writer has written what is still queued, and
  // joins it. A writer stuck on the disk is left behind rather than holding up the exit.
  void finish() {
    if (!writer.joinable()) return;
    if (close_and_drain(*queue))
      writer.join();
    else
      writer.detach();
  }
};

namespace {

// Every started writer. The holder of the log usually lives as long as the process, so at an
// orderly exit (return from main, std::exit) nobody lets go of it: this registry's destructor,
// run with the other static destructors, finishes the writers that are still held then.
struct OpenLogs {
  std::mutex mutex;
  std::vector<std::weak_ptr<LogSender>> senders;

  ~OpenLogs() {
    std::vector<std::shared_ptr<LogSender>> live;
    {
      std::lock_guard lock(mutex);
      for (auto& w : senders)
        if (auto s = w.lock()) live.push_back(std::move(s));
    }
    // Holding a reference here keeps the sender's own destructor from running meanwhile.
    for (auto& s : live) s->finish();
  }

  void add(const std::shared_ptr<LogSender>& s) {
    std::lock_guard lock(mutex);
    std::erase_if(senders, [](const std::weak_ptr<LogSender>& w) { return w.expired(); });
    senders.push_back(s);
  }
};

OpenLogs& open_logs() {
  // The writer thread uses the file calls until the registry has finished it: set them up
  // first, so that they are torn down after it.
  (void)file_ops();
  static OpenLogs logs;
  return logs;
}

}  // namespace

tl::expected<LogSink, std::string> start_log_writer(const fs::path& logs_dir) {
  LogSink sink;
  sink.path = logs_dir / "launcher.log";
  auto sender = std::make_shared<LogSender>();
  sender->queue = std::make_shared<LogQueue>();
  try {
    sender->writer = std::thread(log_writer_thread, sender->queue, sink.path);
  } catch (const std::system_error&) {
    return tl::unexpected(std::string("failed to spawn thread"));
  }
  open_logs().add(sender);
  sink.sender = std::move(sender);
  return sink;
}

void finish_log(const LogSink& sink) {
  if (sink.sender) sink.sender->finish();
}

void log_line(const LogSink& sink, std::string_view text) {
  if (!sink.sender) return;
  auto since = std::chrono::duration_cast<std::chrono::seconds>(sink.now().time_since_epoch());
  std::string line = fmt::format("{} {}", log_timestamp(since.count()), mask_password_values(text));
  auto& q = *sink.sender->queue;
  {
    std::lock_guard lock(q.mutex);
    if (q.closed) return;
    q.lines.push_back(std::move(line));
  }
  q.changed.notify_all();
}

fs::path rotated_log_path(const fs::path& log_path) {
  fs::path p = log_path;
  p += ".1";
  return p;
}

IoResult<void> append_log_line(const fs::path& log_path, std::string_view line,
                               std::uint64_t limit) {
  if (auto r = create_dirs(log_path.parent_path()); !r) return r;
  const auto& ops = file_ops();
  struct stat st{};
  if (::stat(log_path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= limit &&
      ops.rename(log_path.c_str(), rotated_log_path(log_path).c_str()) != 0) {
    // A failed move keeps the line in the current file, and the next line tries again; a move
    // that keeps failing must not let the log fill the disk, so from twice the limit the lines
    // are lost until a move works.
    const int err = errno;
    if (static_cast<std::uint64_t>(st.st_size) >= 2 * limit) return tl::unexpected(io_error_from_errno(err));
  }
  int fd = ops.open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(io_error_from_errno(errno));
  std::string data = single_line(line);
  data.push_back('\n');
  // Where the line starts: a write cut short (a disk that filled mid-line) is taken back to here,
  // so that the next line starts on a line of its own instead of joining the cut one.
  struct stat before{};
  const bool sized = ::fstat(fd, &before) == 0;
  if (const int err = write_all(fd, data); err != 0) {
    if (sized) (void)::ftruncate(fd, before.st_size);
    ops.close(fd);
    return tl::unexpected(io_error_from_errno(err));
  }
  if (ops.close(fd) != 0) return tl::unexpected(io_error_from_errno(errno));
  return {};
}

std::string read_file_from(const fs::path& path, std::uint64_t n) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::uint64_t start = 0;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > n)
    start = static_cast<std::uint64_t>(st.st_size) - n;
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) {
    ::close(fd);
    return {};
  }
  std::string out;
  char buf[16384];
  while (out.size() < n) {
    std::size_t want = sizeof buf;
    if (n - out.size() < want) want = static_cast<std::size_t>(n - out.size());
    ssize_t got = ::read(fd, buf, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

std::string read_file_tail(const fs::path& path, std::uint64_t n) {
  return text::utf8_lossy(read_file_from(path, n));
}

std::string read_log_tail(const LogSink& sink, std::uint64_t n) {
  std::string current = read_file_from(sink.path, n);
  std::string joined;
  if (current.size() < n) joined = read_file_from(rotated_log_path(sink.path), n - current.size());
  joined += current;
  if (joined.size() >= n) {
    auto lf = joined.find('\n');
    if (lf != std::string::npos) joined.erase(0, lf + 1);
  }
  return text::utf8_lossy(joined);
}

}  // namespace kelo
