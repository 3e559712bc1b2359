/*
 * Runs a shell command under a time limit and collects its printed output and exit status, which a
 * test can then search, count in or stream into a message in quoted form.
 */
#include "tests/support/child_program.hpp"

#include <sys/wait.h>

#include <cstdio>

#include <fmt/format.h>

namespace kelo::testing {

std::size_t ChildOutput::count(std::string_view part) const {
  std::size_t n = 0;
  // The search resumes behind each match, so "aa" occurs twice in "aaaa". An empty part counts as
  // 0; it would otherwise match at the same place forever.
  for (auto at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string quoted_child_output(std::string_view output) {
  std::string quoted;
  std::size_t begin = 0;
  while (begin < output.size()) {
    auto end = output.find('\n', begin);
    // A last line without a line feed is quoted too, and gains one.
    if (end == std::string_view::npos) end = output.size();
    std::string line(output.substr(begin, end - begin));
    for (const std::string_view word : {"SKIPPED", "Skipped"}) {
      for (auto at = line.find(word); at != std::string::npos; at = line.find(word, at + word.size()))
        line.replace(at, word.size(), "skipped");
    }
    quoted += "| " + line + "\n";
    begin = end + 1;
  }
  return quoted;
}

std::ostream& operator<<(std::ostream& out, const ChildOutput& output) {
  return out << quoted_child_output(output.text);
}

ChildRun run_shell(const std::string& command, std::chrono::seconds limit) {
  std::string quoted = "'";
  // A single quote closes the quoted text, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (const char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  // timeout puts the command in a process group of its own and ends the whole group.
  const std::string line = fmt::format("timeout -k 10 {} sh -c {} </dev/null 2>&1", limit.count(), quoted);
  ChildRun run;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) {
    run.output.text = "the shell did not start";
    return run;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.text.append(buffer, n);
  const int status = ::pclose(pipe);
  // Without a normal exit the status keeps its initial -1.
  if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace kelo::testing
