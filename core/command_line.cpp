/*
 * Turns a NUL-separated command line into lower-cased program names. pieces cuts the text into
 * arguments, program_base_name reduces one argument to its file name, and
 * command_line_program_names reads the first argument and looks at the rest only when that one is
 * a wrapper. The views from pieces point into the caller's text, while the returned names are
 * copies.
 */
#include "core/command_line.hpp"

#include <algorithm>
#include <iterator>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace kelo {

namespace {

constexpr std::string_view wrapper_names[] = {"sh", "env", "bash", "reaper", "mangohud", "gamemoderun"};
// Compared with the start of the name, so "python3" and "wine64" match, and so does an unrelated
// program that merely begins this way.
constexpr std::string_view wrapper_prefixes[] = {"wine", "python",          "proton", "steam",
                                                 "umu",  "pressure-vessel", "srt-"};

// The non-empty NUL-separated pieces of a command line.
std::vector<std::string_view> pieces(std::string_view cmdline) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < cmdline.size()) {
    auto end = cmdline.find('\0', start);
    if (end == std::string_view::npos) end = cmdline.size();
    // Two NULs in a row give end == start: the empty argument is dropped and later ones move down
    // one index.
    if (end > start) out.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

bool is_wrapper_program(std::string_view name) {
  return std::find(std::begin(wrapper_names), std::end(wrapper_names), name) != std::end(wrapper_names) ||
         std::any_of(std::begin(wrapper_prefixes), std::end(wrapper_prefixes),
                     [&](std::string_view p) { return name.starts_with(p); });
}

std::string program_base_name(std::string_view argument) {
  const std::string lowered = utf8::to_lower(text::utf8_lossy(argument));
  const auto sep = lowered.find_last_of("/\\");
  return sep == std::string::npos ? lowered : lowered.substr(sep + 1);
}

std::vector<std::string> split_cmdline(std::string_view cmdline) {
  std::vector<std::string> names;
  const auto args = pieces(cmdline);
  // Index 0 is the program itself, which command_line_program_names adds on its own.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string name = program_base_name(args[i]);
    if (name.size() >= 4 && name.ends_with(".exe")) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> command_line_program_names(std::string_view cmdline) {
  const auto args = pieces(cmdline);
  if (args.empty()) return {};
  std::vector<std::string> names;
  names.push_back(program_base_name(args.front()));
  if (is_wrapper_program(names.front())) {
    for (std::string& exe : split_cmdline(cmdline)) names.push_back(std::move(exe));
  }
  return names;
}

}  // namespace kelo
