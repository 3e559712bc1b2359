#include "platform/log_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fault_injection.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::chrono::system_clock::time_point fixed_clock() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1797313032));
}
std::chrono::system_clock::time_point before_epoch() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(-3600));
}

TEST(LogLine, WritesTimestampAndOneLineWithSecretsMasked) {
  TempDir dir;
  {
    auto sink = start_log_writer(dir / "logs");
    ASSERT_TRUE(sink);
    sink->now = fixed_clock;
    log_line(*sink, "a\r\nb");
    log_line(*sink, "launch: -password=topsecret -port=2302");
    sink->now = before_epoch;
    log_line(*sink, "early");
  }  // the last holder waits for the writer
  EXPECT_EQ(read_file(dir / "logs" / "launcher.log"),
            "2026-12-15T05:37:12Z a  b\n"
            "2026-12-15T05:37:12Z launch: -password=*** -port=2302\n"
            "1970-01-01T00:00:00Z early\n");
}

TEST(LogLine, StartingTheWriterTouchesNothing) {
  TempDir dir;
  auto sink = start_log_writer(dir / "logs");
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->path, dir / "logs" / "launcher.log");
  EXPECT_FALSE(fs::exists(dir / "logs"));
}

// Lines of one thread keep their order, lines of different threads never mix, and every line
// queued before the last holder lets go is in the file.
TEST(LogLine, ManyThreadsLoseNothingAndKeepTheirOrder) {
  TempDir dir;
  constexpr int threads = 4, per_thread = 500;
  {
    auto sink = start_log_writer(dir / "logs");
    ASSERT_TRUE(sink);
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < per_thread; ++i) log_line(*sink, fmt::format("thread {} line {}", t, i));
      });
    for (auto& t : ts) t.join();
  }
  auto lines = lines_of(read_file(dir / "logs" / "launcher.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
  std::map<int, int> next;
  for (const auto& l : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(l.c_str() + 21, "thread %d line %d", &t, &i), 2) << l;
    EXPECT_EQ(l, fmt::format("{} thread {} line {}", l.substr(0, 20), t, i));
    EXPECT_EQ(i, next[t]++) << l;
  }
}

// The coordinator holds the log for the life of the process, so at an orderly exit a holder is
// still alive: the lines it queued are written all the same.
TEST(LogLine, LinesQueuedAtAnOrderlyExitAreWritten) {
  TempDir dir;
  constexpr int count = 2000;
  EXPECT_EXIT(
      {
        auto sink = start_log_writer(dir / "logs");
        if (!sink) std::_Exit(2);
        // Never released, like the coordinator's copy.
        static const LogSink* const held = new LogSink(*sink);
        for (int i = 0; i < count; ++i) log_line(*held, fmt::format("line {}", i));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  auto lines = lines_of(read_file(dir / "logs" / "launcher.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(lines.back().substr(21), fmt::format("line {}", count - 1));
}

TEST(AppendLogLine, RotatesExactlyAtTheLimit) {
  TempDir dir;
  const auto log = dir / "launcher.log";
  const auto rotated = dir / "launcher.log.1";

  const std::string below(log_rotate_bytes - 1, 'x');
  write_file(log, below);
  ASSERT_TRUE(append_log_line(log, "next", log_rotate_bytes));
  EXPECT_EQ(read_file(log), below + "next\n");
  EXPECT_FALSE(fs::exists(rotated));

  std::string at(log_rotate_bytes, 'y');
  at.back() = '\n';
  write_file(log, at);
  write_file(rotated, "an older rotation");
  ASSERT_TRUE(append_log_line(log, "fresh", log_rotate_bytes));
  EXPECT_EQ(read_file(rotated), at);
  EXPECT_EQ(read_file(log), "fresh\n");
}

TEST(AppendLogLine, AFailedRotationStillWritesTheLine) {
  TempDir dir;
  const auto log = dir / "launcher.log";
  const std::string full(log_rotate_bytes, 'z');
  write_file(log, full);
  {
    testing::InjectFault inject({testing::Step::Rename});
    ASSERT_TRUE(append_log_line(log, "kept", log_rotate_bytes));
    EXPECT_EQ(inject.failures(), 1);
  }
  EXPECT_EQ(read_file(log), full + "kept\n");
  EXPECT_FALSE(fs::exists(dir / "launcher.log.1"));
  // The next line tries the rotation again.
  ASSERT_TRUE(append_log_line(log, "later", log_rotate_bytes));
  EXPECT_EQ(read_file(dir / "launcher.log.1"), full + "kept\n");
  EXPECT_EQ(read_file(log), "later\n");
}

TEST(AppendLogLine, ARotationThatKeepsFailingStopsTheLogAtTwiceTheLimit) {
  TempDir dir;
  const auto log = dir / "launcher.log";
  // A folder that is not empty in the rotated file's place: every move fails.
  fs::create_directories(dir / "launcher.log.1" / "held");
  constexpr std::uint64_t limit = 100;
  const std::string line(9, 'a');  // 10 bytes with its line feed
  int written = 0;
  int refused = 0;
  for (int i = 0; i < 100; ++i) ++(append_log_line(log, line, limit) ? written : refused);
  EXPECT_EQ(written, 20);
  EXPECT_EQ(refused, 80);
  EXPECT_EQ(fs::file_size(log), 2 * limit);
  // Once the move works again the log rotates and takes lines as before.
  fs::remove_all(dir / "launcher.log.1");
  ASSERT_TRUE(append_log_line(log, "again", limit));
  EXPECT_EQ(fs::file_size(dir / "launcher.log.1"), 2 * limit);
  EXPECT_EQ(read_file(log), "again\n");
}

TEST(AppendLogLine, RecreatesARemovedLogsDirectory) {
  TempDir dir;
  const auto log = dir / "logs" / "launcher.log";
  ASSERT_TRUE(append_log_line(log, "one", log_rotate_bytes));
  fs::remove_all(dir / "logs");
  ASSERT_TRUE(append_log_line(log, "two", log_rotate_bytes));
  EXPECT_EQ(read_file(log), "two\n");
}

TEST(AppendLogLine, AFailedWriteIsReported) {
  TempDir dir;
  testing::InjectFault inject({testing::Step::Write});
  EXPECT_FALSE(append_log_line(dir / "launcher.log", "lost", log_rotate_bytes));
}

// A disk with `room` bytes left: writes take what fits, then fail as a full disk does.
class DiskWithRoom {
 public:
  explicit DiskWithRoom(std::size_t room) : saved_(file_ops()) {
    left = room;
    file_ops().write = [](int fd, const void* b, std::size_t n) -> ssize_t {
      if (left == 0) {
        errno = ENOSPC;
        return -1;
      }
      const ssize_t wrote = real_file_ops().write(fd, b, std::min(n, left));
      if (wrote > 0) left -= static_cast<std::size_t>(wrote);
      return wrote;
    };
  }
  ~DiskWithRoom() { file_ops() = saved_; }
  DiskWithRoom(const DiskWithRoom&) = delete;
  DiskWithRoom& operator=(const DiskWithRoom&) = delete;

 private:
  static inline std::size_t left = 0;
  FileOps saved_;
};

// A line the disk has no room for is not left cut in the log: the line after it (once there is
// room again) starts on a line of its own rather than joining the cut one.
TEST(AppendLogLine, ALineCutShortByAFullDiskLeavesNothingForTheNextToJoin) {
  TempDir dir;
  const auto log = dir / "launcher.log";
  ASSERT_TRUE(append_log_line(log, "2026-12-15T05:37:12Z first", log_rotate_bytes));
  for (const int room : {0, 1, 20}) {
    SCOPED_TRACE(room);
    DiskWithRoom full(static_cast<std::size_t>(room));
    const auto refused = append_log_line(log, "2026-12-15T05:37:13Z a line longer than the room left", log_rotate_bytes);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code, ENOSPC);
  }
  ASSERT_TRUE(append_log_line(log, "2026-12-15T05:37:14Z third", log_rotate_bytes));
  EXPECT_EQ(read_file(log), "2026-12-15T05:37:12Z first\n2026-12-15T05:37:14Z third\n");
}

TEST(ReadFileFrom, ReturnsTheEndOrEverything) {
  TempDir dir;
  write_file(dir / "f", "0123456789");
  EXPECT_EQ(read_file_from(dir / "f", 4), "6789");
  EXPECT_EQ(read_file_from(dir / "f", 100), "0123456789");
  EXPECT_EQ(read_file_from(dir / "missing", 100), "");
  write_file(dir / "bad", "ok \xff");
  EXPECT_EQ(read_file_tail(dir / "bad", 100), "ok \xef\xbf\xbd");
}

TEST(ReadLogTail, SpansTheRotationAndDropsTheCutLine) {
  TempDir dir;
  LogSink sink;
  sink.path = dir / "launcher.log";
  std::string rotated;
  for (int i = 0; rotated.size() < 200'000; ++i) rotated += fmt::format("rotated line {}\n", i);
  rotated.resize(200'000);
  const std::string current = std::string(99, 'c') + "\n";
  write_file(dir / "launcher.log.1", rotated);
  write_file(dir / "launcher.log", current);

  std::string joined = rotated.substr(rotated.size() - 65'436) + current;
  joined.erase(0, joined.find('\n') + 1);
  EXPECT_EQ(read_log_tail(sink, 65'536), joined);

  // Both shorter than asked: everything, nothing dropped.
  write_file(dir / "launcher.log.1", "old partial");
  EXPECT_EQ(read_log_tail(sink, 65'536), "old partial" + current);
}

}  // namespace
}  // namespace kelo
