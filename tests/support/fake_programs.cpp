/*
 * Puts generated shell scripts first on PATH and reads back the records they leave. add writes a
 * script and its answer into bin_; every run of it writes files named after the program and its
 * process id into records_, and runs parses these into FakeRun values. The files are the only link
 * between the scripts and this object, so the names and formats in add and runs must change
 * together.
 */
#include "tests/support/fake_programs.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>

namespace kelo::testing {

namespace {

// Each entry ends with a zero byte, so empty arguments survive: "a", zero, zero gives "a" and "".
// The last terminator adds no extra entry.
std::vector<std::string> split_nul(const std::string& data) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < data.size()) {
    auto end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    out.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> split_lines(const std::string& data) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < data.size()) {
    auto end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    out.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

FakePrograms::FakePrograms() : bin_(root_ / "bin"), records_(root_ / "records") {
  std::filesystem::create_directories(bin_);
  std::filesystem::create_directories(records_);
  const char* path = std::getenv("PATH");
  had_path_ = path != nullptr;
  if (had_path_) old_path_ = path;
  // Without an old PATH no colon is added, because an empty entry would stand for the current
  // directory.
  const std::string new_path = bin_.string() + (had_path_ ? ":" + old_path_ : std::string());
  ::setenv("PATH", new_path.c_str(), 1);
}

FakePrograms::~FakePrograms() {
  if (had_path_) {
    ::setenv("PATH", old_path_.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

void FakePrograms::add(const std::string& name, std::string_view output, int status) {
  // Taken before the script exists, and only once however often "steam" is replaced.
  if (name == "steam" && !turn_) turn_ = std::make_unique<MachineTurn>();
  write_file(bin_ / (name + ".out"), output);
  // The shell's process id completes the name, so parallel runs do not share files. The .done file
  // is created after the four records, so whoever sees it can read them whole.
  const std::string rec = (records_ / name).string();
  // Only absolute paths and shell built-ins: the test may hand the program any PATH.
  const std::string script =
      "#!/bin/sh\n"
      "r='" + rec + ".'$$\n"
      "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$r.args\"\n"
      "/usr/bin/env -0 > \"$r.env\"\n"
      "/usr/bin/cut -d' ' -f5 /proc/$$/stat > \"$r.pgrp\"\n"
      "fds=$(/usr/bin/readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
      "printf '%s\\n' \"$fds\" > \"$r.fds\"\n"
      ": > \"$r.done\"\n"
      "/bin/cat '" + (bin_ / (name + ".out")).string() + "'\n"
      "exit " + std::to_string(status) + "\n";
  const auto file = bin_ / name;
  // Written and made executable under another name, then renamed over the old one, so that the
  // program's name never leads to a half-written script.
  const auto tmp = bin_ / (name + ".tmp");
  write_file(tmp, script);
  ::chmod(tmp.c_str(), 0755);
  std::filesystem::rename(tmp, file);
}

std::vector<FakeRun> FakePrograms::runs(const std::string& name) const {
  std::vector<FakeRun> result;
  const std::string prefix = name + ".";
  for (const auto& entry : std::filesystem::directory_iterator(records_)) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with(prefix) || !file.ends_with(".done")) continue;
    // The 5 is the length of ".done": "df.123.done" leaves "123". The digit check below drops
    // files of a program whose own name begins with this prefix, such as "df.x.123.done", which
    // leaves "x.123".
    const std::string pid = file.substr(prefix.size(), file.size() - prefix.size() - 5);
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    const auto base = records_ / (prefix + pid);
    FakeRun run;
    run.pid = std::stoi(pid);
    run.args = split_nul(read_file(base.string() + ".args"));
    run.environment = split_nul(read_file(base.string() + ".env"));
    run.process_group = std::stoi(read_file(base.string() + ".pgrp"));
    run.streams = split_lines(read_file(base.string() + ".fds"));
    result.push_back(std::move(run));
  }
  return result;
}

std::vector<FakeRun> FakePrograms::wait_for_runs(const std::string& name, std::size_t count,
                                                 std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto found = runs(name);
    // The runs are looked up before the clock, so even a zero limit checks once. At the deadline
    // the list may be shorter than count.
    if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kelo::testing
