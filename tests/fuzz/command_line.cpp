// The program names of one process's command line (NUL-separated arguments, as /proc gives
// them), which tell whether the game or Steam runs. The first byte picks the case:
//  - any bytes: there are names exactly when the line holds a byte other than NUL; every name is
//    UTF-8, lower-case and holds no path separator; names beyond the first come only after a
//    wrapper and end in ".exe";
//  - a command line written here from a list of ASCII arguments (each the input's bytes up to a
//    0xFF byte, without NULs, joined by one or more NULs, with NULs before and after as the
//    bytes pick): the names are the first argument's base name and, after a wrapper, the later
//    arguments' base names that end in ".exe", all taken from the list itself (the text after
//    the last "/" or "\", lower-cased).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_line.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

using namespace kelo;

std::string ascii_base_name(std::string_view argument) {
  std::string lowered(argument);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto sep = lowered.find_last_of("/\\");
  return sep == std::string::npos ? lowered : lowered.substr(sep + 1);
}

void check_any(std::string_view cmdline) {
  const auto names = command_line_program_names(cmdline);
  const bool has_argument = cmdline.find_first_not_of('\0') != std::string_view::npos;
  if (names.empty() == has_argument) fuzz::fault("names without arguments, or none with them");
  for (const std::string& name : names) {
    if (!text::is_valid_utf8(name)) fuzz::fault("a name that is not UTF-8");
    if (name.find_first_of("/\\") != std::string::npos) fuzz::fault("a name with a path separator");
    if (utf8::to_lower(name) != name) fuzz::fault("a name that is not lower-case");
  }
  if (names.size() > 1 && !is_wrapper_program(names.front())) fuzz::fault("arguments read after a program that is no wrapper");
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (!names[i].ends_with(".exe")) fuzz::fault("an argument name that is not an .exe");
  }
}

void check_written(std::string_view bytes) {
  std::vector<std::string> arguments;  // as written, empty ones included
  std::string cmdline;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = std::min(bytes.find('\xff', at), bytes.size());
    std::string_view piece = bytes.substr(at, end - at);
    at = end < bytes.size() ? end + 1 : end;
    // The piece's first byte: how many extra NULs go before the argument.
    const std::size_t extra = piece.empty() ? 0 : static_cast<unsigned char>(piece.front()) % 3;
    if (!piece.empty()) piece.remove_prefix(1);
    std::string argument;
    for (char c : piece) {
      const char ascii = static_cast<char>(static_cast<unsigned char>(c) & 0x7f);
      if (ascii != '\0') argument += ascii;
    }
    cmdline.append(extra + (arguments.empty() ? 0 : 1), '\0');
    cmdline += argument;
    arguments.push_back(std::move(argument));
  }
  if (!bytes.empty() && (static_cast<unsigned char>(bytes.back()) & 1)) cmdline += '\0';  // as /proc ends it

  std::vector<std::string> expected;
  for (const std::string& argument : arguments) {
    if (argument.empty()) continue;
    std::string name = ascii_base_name(argument);
    if (expected.empty()) {
      expected.push_back(std::move(name));
      if (!is_wrapper_program(expected.front())) break;
    } else if (name.ends_with(".exe")) {
      expected.push_back(std::move(name));
    }
  }
  if (command_line_program_names(cmdline) != expected) fuzz::fault("the names differ from the arguments written");
  check_any(cmdline);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::either_way(data, size, check_any, check_written);
  return 0;
}
