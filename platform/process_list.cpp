/*
 * Lists the program names of running processes by walking the proc folder and splitting each
 * command line through command_line_program_names. One process may add several names, and repeated
 * names stay.
 */
#include "platform/process_list.hpp"

#include <algorithm>

#include "core/command_line.hpp"
#include "platform/system_file.hpp"

namespace kelo {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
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
    // Process folders are named by number; entries such as "self" or "meminfo" are skipped.
    if (!is_digits(entry)) continue;
    // A process that ended since the listing is simply not running any more.
    const std::optional<std::string> cmdline = read_system_file(it->path() / "cmdline");
    if (!cmdline) continue;
    for (std::string& name : command_line_program_names(*cmdline)) names.push_back(std::move(name));
  }
  // Finding no names at all is reported as no answer, not as an empty list.
  if (names.empty()) return std::nullopt;
  return names;
}

}  // namespace kelo
