// The game executable's version scan. The first byte seeds the sizes of the pieces the bytes are
// fed in; the rest is the file. Whatever the pieces, the scan finds what an independent reading
// of the whole file finds: the first "ProductVersion" key (UTF-16LE) whose value, after the zero
// units that end the key, is a text of digits and dots in the 64 units after the key (up to a
// zero unit), read as UTF-16.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/product_version.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

const std::u16string key = u"ProductVersion";

std::optional<std::string> expected_version(std::string_view file) {
  std::u16string units_from;
  for (std::size_t at = 0; at + key.size() * 2 <= file.size(); ++at) {
    bool match = true;
    for (std::size_t i = 0; i < key.size() && match; ++i) {
      match = static_cast<unsigned char>(file[at + 2 * i]) == key[i] && file[at + 2 * i + 1] == '\0';
    }
    if (!match) continue;
    // The value window: at most 64 whole units after the key.
    const std::string_view window = file.substr(at + key.size() * 2, 128);
    std::u16string units;
    for (std::size_t i = 0; i + 1 < window.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(window[i]) |
                                            (static_cast<unsigned char>(window[i + 1]) << 8)));
    }
    std::size_t i = units.find_first_not_of(u'\0');
    if (i == std::u16string::npos) continue;
    const std::size_t end = std::min(units.find(u'\0', i), units.size());
    // Surrogates are never digits or dots, paired or not: the value is refused either way.
    const std::u16string value = units.substr(i, end - i);
    if (value.find_first_not_of(u"0123456789.") != std::u16string::npos) continue;
    return std::string(value.begin(), value.end());
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  if (size == 0) return 0;
  std::uint32_t seed = data[0] * 2654435761u + 1;
  const std::string_view file = fuzz::as_text(data + 1, size - 1);
  ProductVersionScan scan;
  std::size_t at = 0;
  bool found = false;
  while (!found && at < file.size()) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(file.size() - at, (seed >> 16) % 300);
    found = scan_product_version(scan, file.substr(at, piece), false);
    at += piece;
  }
  if (!found) found = scan_product_version(scan, {}, true);
  if (found != scan.found.has_value()) fuzz::fault("found without a version, or a version not found");
  if (scan.found != expected_version(file)) fuzz::fault("the version differs from an independent reading");
  if (scan.held.size() > file.size() + 1) fuzz::fault("the scan holds more than the file");
  return 0;
}
