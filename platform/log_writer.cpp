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

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

bool is_white_space_char(std::string_view ch) { return text::trim_unicode_space(ch).empty(); }

// Length of the UTF-8 sequence starting at s[i]; 1 for a byte that starts none.
std::size_t char_length(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return len;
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

std::string log_timestamp(std::int64_t secs) {
  if (secs < 0) secs = 0;
  const std::int64_t days = secs / 86400;
  const std::int64_t rem = secs % 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, rem / 3600, rem / 60 % 60,
                     rem % 60);
}

namespace {

// Index of the double quote that closes a quoted text whose content starts at `i`; a backslash
// takes the next character with it, as in the debug quoting of texts. npos when nothing closes it.
std::size_t closing_quote(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;
    } else if (text[i] == '"') {
      return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// Index of the end of a bare argument's value starting at `i`: the white space before the next
// argument (one that begins with "-"), or the end of the text. A blank inside a password does not
// end it.
std::size_t end_of_bare_value(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const std::size_t len = char_length(text, i);
    if (is_white_space_char(text.substr(i, len))) {
      std::size_t next = i + len;
      while (next < text.size()) {
        const std::size_t l = char_length(text, next);
        if (!is_white_space_char(text.substr(next, l))) break;
        next += l;
      }
      if (next < text.size() && text[next] == '-') return i;
      i = next;
      continue;
    }
    i += len;
  }
  return text.size();
}

}  // namespace

std::string mask_password_values(std::string_view text) {
  static constexpr std::string_view marker = "-password=";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  for (;;) {
    const std::size_t at = text.find(marker, i);
    if (at == std::string_view::npos) break;
    out.append(text.substr(i, at + marker.size() - i));
    out.append("***");
    i = at + marker.size();
    if (at > 0 && text[at - 1] == '"') {
      // The whole argument is quoted: its value ends where the quote closes; the quote stays.
      i = std::min(closing_quote(text, i), text.size());
    } else if (i < text.size() && text[i] == '"') {
      // A quoted value goes with its quotes.
      const std::size_t close = closing_quote(text, i + 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      i = end_of_bare_value(text, i);
    }
  }
  out.append(text.substr(i));
  return out;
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

std::string single_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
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
  if (::stat(log_path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= limit) {
    // When the move fails the line still goes into the current file; the next line tries again.
    (void)ops.rename(log_path.c_str(), rotated_log_path(log_path).c_str());
  }
  int fd = ops.open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(io_error_from_errno(errno));
  std::string data = single_line(line);
  data.push_back('\n');
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ops.write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ops.close(fd);
      return tl::unexpected(io_error_from_errno(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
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
