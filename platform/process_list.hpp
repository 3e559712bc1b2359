// Which programs run on the machine: one flat list of lower-cased program names read from the
// command line of every process (`command_line_program_names`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_line.hpp"

namespace kelo {

using ProcessList = std::vector<std::string>;

// Absent when the process folder cannot be opened or no process yields a name.
std::optional<ProcessList> list_processes(const std::filesystem::path& proc_root = "/proc");

}  // namespace kelo
