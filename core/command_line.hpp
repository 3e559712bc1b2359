// Program names read from a process's command line (the NUL-separated arguments of
// /proc/{pid}/cmdline). Windows programs run through a wrapper (Proton, Wine, the Steam runtime, a
// shell) are known by the ".exe" names among the wrapper's arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// On a lower-cased base name.
bool is_wrapper_program(std::string_view name);

// The lower-cased text after the last "/" or "\" of one command-line argument, invalid UTF-8
// replaced.
std::string program_base_name(std::string_view argument);

// The ".exe" base names among the arguments after the first one of a NUL-separated command
// line, in order.
std::vector<std::string> split_cmdline(std::string_view cmdline);

// The names a command line contributes to the list of running programs: the first argument's
// base name, then, when that is a wrapper, the ".exe" names among its arguments. Empty for a
// command line without arguments.
std::vector<std::string> command_line_program_names(std::string_view cmdline);

}  // namespace kelo
