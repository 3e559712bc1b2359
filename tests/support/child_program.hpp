// Child programs a test runs and whose output it may quote: a run of this test program itself (a
// step of a scenario in a setting of its own), or any other program.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace kelo::testing {

// What a child printed. `text` is kept as it came, for the checks; streamed into a test's message
// it is quoted (`quoted_child_output`), so that `EXPECT_...() << output` is always safe.
struct ChildOutput {
  std::string text;

  bool contains(std::string_view part) const { return text.find(part) != std::string::npos; }
  // How many times `part` occurs, not overlapping.
  std::size_t count(std::string_view part) const;
};

// A child's output made fit to print in this test's own output: every line behind "| ", and the
// words by which a skip is read written in lower case ("[  SKIPPED ]", "FILE:LINE: Skipped",
// "SKIPPED: why"). ctest takes GoogleTest's "[  SKIPPED ]" anywhere in a case's output for that
// case's skip, and the results summary takes the other two for its skip reasons: a child's skip
// quoted in a failure must never turn that failure into a skip.
std::string quoted_child_output(std::string_view output);

std::ostream& operator<<(std::ostream& out, const ChildOutput& output);

struct ChildRun {
  int status = -1;  // the exit status; 124 when the time ran out; -1 when it did not start or was killed
  ChildOutput output;  // standard output and error together
};

// Runs `command` in sh, with no input, for at most `limit` (then it and every process of its
// group are ended).
ChildRun run_shell(const std::string& command, std::chrono::seconds limit);

}  // namespace kelo::testing
