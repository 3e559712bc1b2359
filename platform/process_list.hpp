// Which programs run on the machine: one flat list of lower-cased program names read from the
// command line of every process. Windows programs run through a wrapper (Proton, Wine, the
// Steam runtime, a shell) are listed by the ".exe" names among the wrapper's arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

using ProcessList = std::vector<std::string>;

// Absent when the process folder cannot be opened or no process yields a name.
std::optional<ProcessList> list_processes(const std::filesystem::path& proc_root = "/proc");

// On a lower-cased base name.
bool is_wrapper_program(std::string_view name);

// The lower-cased text after the last "/" or "\" of one command-line argument, invalid UTF-8
// replaced.
std::string program_base_name(std::string_view argument);

// The ".exe" base names among the arguments after the first one of a NUL-separated command
// line, in order.
std::vector<std::string> split_cmdline(std::string_view cmdline);

}  // namespace kelo
