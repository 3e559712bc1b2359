/*
 * Runs a Python script as a child process and talks to it over two pipes: commands go to its
 * standard input as lines of JSON, and reports come back on its standard output. Construction
 * reads that output until the script names its port, then leaves the pipe to a reader thread that
 * stores reports under a mutex. Tests pick them up through wait_for(), and destruction ends the
 * child by closing its input.
 */
#include "tests/voice_room/room_fixture.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelo::testing {
namespace {

// Reads single bytes so that nothing beyond the newline is taken: start() and later the reader
// thread use the same pipe, and a buffer would swallow reports between them. False means end of
// input or an error; an unfinished last line is dropped.
bool read_line(int fd, std::string& line) {
  line.clear();
  char c = 0;
  while (true) {
    const auto got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace

FakeRoomServer::FakeRoomServer(const std::string& token, std::vector<std::string> options) {
  std::vector<std::string> args = {"--token", token};
  args.insert(args.end(), options.begin(), options.end());
  start("fake_room_server.py", std::move(args));
}

FakeRoomServer::FakeRoomServer(const char* script, std::vector<std::string> args) { start(script, std::move(args)); }

void FakeRoomServer::start(const std::string& script_name, std::vector<std::string> options) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("fake room server: no pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lack the close-on-exec flag, so the child keeps just these two. If it
  // also held the writing end of its own input, closing ours would never end that input.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  const std::string script = std::string(KELO_TEST_SOURCE_DIR) + "/voice_room/" + script_name;
  // The Debian packages (websockets, aiortc, protobuf) belong to the system interpreter.
  std::vector<std::string> args = {"/usr/bin/python3", script};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change until the spawn is done.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::setenv("KELO_ROOM_PROTO_DIR", KELO_ROOM_PROTO_DIR, 1);
  const int rc = ::posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
  if (rc != 0) throw std::runtime_error("fake room server: python3 did not start");
  std::string line;
  // Other output is passed over. If the script exits first, the loop ends with port_ still 0.
  while (read_line(from_child_, line)) {
    auto report = nlohmann::json::parse(line, nullptr, false);
    if (report.is_object() && report.value("event", "") == "listening") {
      port_ = report["port"].get<std::uint16_t>();
      break;
    }
  }
  if (port_ == 0) throw std::runtime_error("fake room server: no port");
  reader_ = std::thread([this] { read_lines(); });
}

FakeRoomServer::~FakeRoomServer() {
  ::close(to_child_);  // the server ends when its input closes
  int status = 0;
  bool ended = false;
  // Allows 300 * 10 ms, about 3 s, for a voluntary end.
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended) ::usleep(10000);
  }
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  // The reader stops when the child's end of the pipe is gone, so the join comes after the child's
  // end and before our descriptor is closed.
  if (reader_.joinable()) reader_.join();
  ::close(from_child_);
}

void FakeRoomServer::command(const nlohmann::json& command) {
  // dump() escapes line breaks inside strings, so a command stays on one line.
  const auto text = command.dump() + "\n";
  if (::write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("fake room server: command not written");
  }
}

void FakeRoomServer::read_lines() {
  std::string line;
  while (read_line(from_child_, line)) {
    auto report = nlohmann::json::parse(line, nullptr, false);
    if (!report.is_object()) continue;
    {
      // Both vectors grow under one lock, so an index means the same report in each.
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(report));
      taken_.push_back(false);
    }
    changed_.notify_all();
  }
}

std::optional<nlohmann::json> FakeRoomServer::wait_for(const std::string& event, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<nlohmann::json> found;
  // The check also runs before any waiting, so reports that came earlier count. A report is
  // marked, not removed, and equal events are handed out in order of arrival.
  changed_.wait_for(lock, limit, [&] {
    for (std::size_t i = 0; i < reports_.size(); ++i) {
      if (!taken_[i] && reports_[i].value("event", "") == event) {
        taken_[i] = true;
        found = reports_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<nlohmann::json> FakeRoomServer::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

}  // namespace kelo::testing
