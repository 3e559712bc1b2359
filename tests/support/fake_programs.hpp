// Stand-ins for outside programs ("ip", "df", "xdg-open", "xdg-mime"...) for tests: small shell
// scripts in a temporary folder that is put first on PATH for the life of the object (the old
// PATH comes back afterwards). Each run records its arguments, environment, process group and
// standard streams, prints a scripted answer and exits with a scripted status.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/machine_turn.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo::testing {

struct FakeRun {
  int pid = 0;
  std::vector<std::string> args;         // the arguments after the program name
  std::vector<std::string> environment;  // "NAME=value" entries
  int process_group = 0;
  std::vector<std::string> streams;  // targets of descriptors 0, 1 and 2
};

class FakePrograms {
 public:
  FakePrograms();
  ~FakePrograms();
  FakePrograms(const FakePrograms&) = delete;
  FakePrograms& operator=(const FakePrograms&) = delete;

  // Installs (or replaces) the program `name`, which prints `output` and exits with `status`. A
  // stand-in named "steam" takes the machine's turn for the life of the object: while it runs,
  // the launcher finds it among the machine's processes, as other tests' Steam would be.
  void add(const std::string& name, std::string_view output = {}, int status = 0);

  // The finished runs of `name` so far.
  std::vector<FakeRun> runs(const std::string& name) const;
  // Waits up to `limit` until `name` has finished at least `count` runs; returns the runs.
  std::vector<FakeRun> wait_for_runs(const std::string& name, std::size_t count = 1,
                                     std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  const std::filesystem::path& dir() const { return bin_; }

 private:
  TempDir root_;
  std::filesystem::path bin_;
  std::filesystem::path records_;
  std::string old_path_;
  bool had_path_ = false;
  std::unique_ptr<MachineTurn> turn_;
};

}  // namespace kelo::testing
