// Host names taken from a hosts file: only watched names or names under one, lower-case, sorted,
// without repeats.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/list_helpers.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

// Runs the hosts file reader on the raw input with two fixed watched names, then checks the list
// it returns. An empty list passes, since each check looks only at names that were returned.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  static const std::vector<std::string> watched = {"kelo.example", "steampowered.com"};
  const auto names = hosts_file_overrides(fuzz::as_text(data, size), watched);
  if (!std::is_sorted(names.begin(), names.end())) fuzz::fault("names not sorted");
  // This compares neighbours only, so it finds every repeat because the order was checked first.
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) fuzz::fault("a repeated name");
  for (const std::string& name : names) {
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      fuzz::fault("a name with capitals");
    }
    if (!lowercase_names(watched, name)) fuzz::fault("a name outside the watched ones");
  }
  return 0;
}
