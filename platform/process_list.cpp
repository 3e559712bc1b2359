#include "platform/process_list.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/command_line.hpp"

namespace kelo {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Absent when the file cannot be read whole. A process that ends between its open and its read
// makes the read fail ("No such process"), which the stream reports by throwing: that process is
// simply no longer running, and must not cost the list of all the others.
std::optional<std::string> read_command_line(const std::filesystem::path& file) {
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return cmdline;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<ProcessList> list_processes(const std::filesystem::path& proc_root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_root, ec);
  if (ec) return std::nullopt;
  ProcessList names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string entry = it->path().filename().native();
    if (!is_digits(entry)) continue;
    const std::optional<std::string> cmdline = read_command_line(it->path() / "cmdline");
    if (!cmdline) continue;
    for (std::string& name : command_line_program_names(*cmdline)) names.push_back(std::move(name));
  }
  if (names.empty()) return std::nullopt;
  return names;
}

}  // namespace kelo
