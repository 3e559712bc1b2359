// A Steam client and game processes that the launcher can see and act on: a Steam tree under a
// temporary HOME, a `steam` command first on PATH that records every run and starts a
// long-running process named "steam" ("-shutdown" ends it, unless told to ignore it), and game
// processes made from a copy of /bin/sleep under the game's executable names.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/machine_turn.hpp"
#include "tests/platform/steam_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo::testing {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts a copy of /bin/sleep named `name` from `dir`; the process ends with the object.
class FakeProcess {
 public:
  FakeProcess(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    const auto program = dir / name;
    std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
    pid_ = fork();
    if (pid_ == 0) {
      execl(program.c_str(), program.c_str(), "120", static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~FakeProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;

 private:
  pid_t pid_ = -1;
};


class FakeSteam {
 public:
  FakeSteam() : path_("PATH", (root_ / "bin").string() + ":" + old_path()) {
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_directories(root_ / "proc");
    std::filesystem::copy_file("/bin/sleep", root_ / "proc" / "steam");
    home_.steam_root(".local/share/Steam");
    const std::string r = root_.path().string();
    const auto script = root_ / "bin" / "steam";
    write_file(script, fmt::format(R"sh(#!/bin/sh
env > '{0}/env'
if [ "$1" = "-shutdown" ]; then
  if [ ! -e '{0}/ignore-shutdown' ] && [ -e '{0}/pid' ]; then kill "$(cat '{0}/pid')"; rm -f '{0}/pid'; fi
elif [ -z "$1" ]; then
  '{0}/proc/steam' 120 </dev/null >/dev/null 2>&1 &
  echo $! > '{0}/pid'
fi
# Recorded last, so that a recorded run has done its work.
printf '%s\n' "$*" >> '{0}/runs'
exit 0
)sh",
                                   r));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  // The turn is given up only once nothing this fixture started is left alive: a client killed
  // but not yet gone, or a run of the command still on its way to starting one, would look like a
  // running Steam to the next test that takes the turn. They are found by their command lines and
  // programs, which name this fixture's folder, so a pid that has since gone to another process
  // is never touched; the search is repeated until it twice finds none, so a client started
  // meanwhile is caught too.
  ~FakeSteam() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int quiet = 0; quiet < 2;) {
      const auto left = own_processes();
      quiet = left.empty() ? quiet + 1 : 0;
      for (const pid_t pid : left) kill(pid, SIGKILL);
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "a fake Steam process outlived SIGKILL for 10 s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  FakeSteam(const FakeSteam&) = delete;
  FakeSteam& operator=(const FakeSteam&) = delete;

  // Starts the client as a player would, outside the launcher.
  void start_client() {
    const std::string command = (root_ / "bin" / "steam").string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove(root_ / "runs");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  void ignore_shutdown() { write_file(root_ / "ignore-shutdown", ""); }
  // The arguments of every run so far, one text per run.
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    std::istringstream in(slurp(root_ / "runs"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::vector<std::string> wait_for_runs(std::size_t count) const {
    for (int i = 0; i < 500 && runs().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return runs();
  }
  std::string environment() const { return slurp(root_ / "env"); }
  const FakeHome& home() const { return home_; }
  std::filesystem::path dir() const { return root_.path(); }

 private:
  MachineTurn turn_;
  // The processes whose command line or program names this fixture's folder: the runs of its
  // `steam` command and the clients they started. One that has exited has neither any more, even
  // before it is reaped.
  std::vector<pid_t> own_processes() const {
    const std::string folder = root_.path().string() + "/";
    std::vector<pid_t> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stoi(name));
      if (pid == getpid()) continue;
      // A process in the middle of starting a program reads an empty command line for a moment,
      // while its program link already names the new program: either one names the folder.
      std::error_code link_error;
      const std::string program = std::filesystem::read_symlink(it->path() / "exe", link_error).string();
      if (program.starts_with(folder) || slurp(it->path() / "cmdline").find(folder) != std::string::npos)
        out.push_back(pid);
    }
    return out;
  }
  static std::string old_path() {
    const char* p = std::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
  }
  TempDir root_;
  FakeHome home_;
  ScopedEnv path_;
};

}  // namespace kelo::testing
