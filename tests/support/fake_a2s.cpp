/*
 * Starts a Python script as a child with pipes on its standard input and output, and turns the
 * lines it prints into ports and datagrams. The constructor reads the port lines itself, then
 * hands the output pipe to a reader thread, which appends to received_ under mutex_ and wakes
 * waiting tests. Closing the input pipe tells the child to end, and the end of its output ends the
 * thread.
 */
#include "tests/support/fake_a2s.hpp"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelo::testing {

namespace {

// Two digits make one byte, so "ff41" gives ff and 41; an odd last digit is dropped.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// One line from the descriptor, without its line feed; false at the end.
bool read_line(int fd, std::string& line) {
  line.clear();
  char c = 0;
  while (true) {
    // One byte at a time, so that nothing behind the line feed is consumed and the next call,
    // perhaps on the reader thread, starts at the next line.
    const auto got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

FakeA2sServer::FakeA2sServer(const nlohmann::json& config) {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the original descriptors out of the child, while the copies made below on
  // 0 and 1 stay open. The child must not hold the writing end of its own input, or it would never
  // see it close.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("fake A2S server: no pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  const std::string script = std::string(KELO_TEST_SOURCE_DIR) + "/support/fake_a2s_server.py";
  const std::string text = config.dump();
  const char* argv[] = {"python3", script.c_str(), text.c_str(), nullptr};
  const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
  if (rc != 0) throw std::runtime_error("fake A2S server: python3 did not start");

  const std::size_t count = config.value("ports", 1);
  std::string line;
  while (ports_.size() < count) {
    if (!read_line(from_child_, line) || !line.starts_with("port ")) {
      throw std::runtime_error("fake A2S server: no port (" + line + ")");
    }
    // The number ends at the first space, so a trailing " v6" does not disturb it.
    ports_.push_back(static_cast<std::uint16_t>(std::stoi(line.substr(5))));
    ipv6_ = line.ends_with(" v6");
  }
  // Started only once all ports are read, so two readers never compete for the pipe.
  reader_ = std::thread([this] { read_lines(); });
}

FakeA2sServer::~FakeA2sServer() {
  ::close(to_child_);  // the server ends when its input closes
  int status = 0;
  bool ended = false;
  // 200 tries of 10 ms give the child about two seconds to end by itself before it is killed.
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended) ::usleep(10000);
  }
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  // The thread still reads from_child_, so it is joined before that descriptor is closed.
  if (reader_.joinable()) reader_.join();
  ::close(from_child_);
}

void FakeA2sServer::read_lines() {
  std::string line;
  while (read_line(from_child_, line)) {
    std::istringstream words(line);
    std::string tag, hex;
    Datagram d;
    words >> tag >> d.port_index >> d.at_ms >> hex;
    if (tag != "recv") continue;
    d.bytes = from_hex(hex);
    {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(d));
    }
    changed_.notify_all();
  }
}

void FakeA2sServer::answer() {
  static constexpr std::string_view line = "answer\n";
  if (::write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("fake A2S server: its input is closed");
}

std::vector<FakeA2sServer::Datagram> FakeA2sServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<FakeA2sServer::Datagram> FakeA2sServer::wait_for(std::size_t count,
                                                             std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // When the time runs out the wait simply ends, and the caller gets what has arrived, possibly
  // fewer than count.
  changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
  return received_;
}

}  // namespace kelo::testing
