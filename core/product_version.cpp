#include "core/product_version.hpp"

#include <algorithm>

namespace kelo {

namespace {

// "ProductVersion" in UTF-16LE.
constexpr std::string_view version_key{"P\0r\0o\0d\0u\0c\0t\0V\0e\0r\0s\0i\0o\0n\0", 28};
constexpr std::size_t window_bytes = 64 * 2;

// The version text of the value window after one key occurrence, or nothing when it is empty or
// holds anything but digits and dots. `window` may be shorter than 128 bytes at the file's end.
std::optional<std::string> version_in_window(std::string_view window) {
  const std::size_t units = std::min(window.size(), window_bytes) / 2;
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(window[2 * i]) |
                                 (static_cast<unsigned char>(window[2 * i + 1]) << 8));
  };
  std::size_t i = 0;
  while (i < units && unit(i) == 0) ++i;  // the key's terminator and alignment
  std::string text;
  for (; i < units && unit(i) != 0; ++i) {
    const char16_t u = unit(i);
    char32_t c = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units || unit(i + 1) < 0xDC00 || unit(i + 1) > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    if (c != U'.' && (c < U'0' || c > U'9')) return std::nullopt;
    text.push_back(static_cast<char>(c));
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

bool scan_product_version(ProductVersionScan& scan, std::string_view piece, bool at_end) {
  if (scan.found) return true;
  scan.held.append(piece);
  const std::size_t reach = version_key.size() + window_bytes;
  const std::size_t limit =
      at_end ? scan.held.size() : (scan.held.size() >= reach ? scan.held.size() - reach + 1 : 0);
  const std::string_view held = scan.held;
  while (scan.next < limit) {
    const std::size_t at = held.find(version_key, scan.next);
    if (at == std::string_view::npos || at >= limit) {
      scan.next = limit;
      break;
    }
    scan.found = version_in_window(held.substr(at + version_key.size()));
    if (scan.found) return true;
    scan.next = at + 1;
  }
  // Only what a later key may still start in is kept.
  scan.held.erase(0, scan.next);
  scan.next = 0;
  return false;
}

}  // namespace kelo
