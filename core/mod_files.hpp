// Judging one installed Workshop mod from what a scan of its folder found: missing folder or
// archives, damaged or unsigned archives, fewer bytes than Steam recorded, or a folder that could
// not be read whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelo {

// The integrity test of one PBO archive against the SHA-1 stored in its last 20 bytes.
enum class PboVerdict { Ok, Damaged, NoChecksum, Unreadable, TimedOut };

struct ModScan {
  std::optional<std::uint64_t> expected_size;  // bytes, as Steam recorded them
  std::vector<std::string> damaged;            // archive names, sorted by bytes
  std::optional<std::vector<std::string>> files;  // regular files of the addons folder
  std::uint64_t size_on_disk = 0;
  bool folder_present = false;
  bool unreadable = false;  // a listing, an archive or a limit of the walk failed
  friend bool operator==(const ModScan&, const ModScan&) = default;
};

namespace mod_fault {
struct NoFolder {
  friend bool operator==(const NoFolder&, const NoFolder&) = default;
};
struct NoAddons {
  friend bool operator==(const NoAddons&, const NoAddons&) = default;
};
struct Unsigned {
  std::uint32_t count = 0;  // archives without a signature
  friend bool operator==(const Unsigned&, const Unsigned&) = default;
};
struct Damaged {
  std::vector<std::string> names;
  friend bool operator==(const Damaged&, const Damaged&) = default;
};
struct Smaller {
  std::uint64_t missing = 0;  // bytes short of Steam's record
  friend bool operator==(const Smaller&, const Smaller&) = default;
};
struct Unreadable {
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};
}  // namespace mod_fault

using ModFault = std::variant<mod_fault::NoFolder, mod_fault::NoAddons, mod_fault::Unsigned,
                              mod_fault::Damaged, mod_fault::Smaller, mod_fault::Unreadable>;

// A name the game loads as an archive: ends exactly in ".pbo" (lower case) and is longer than 3
// bytes.
bool is_pbo_name(std::string_view name);

// The faults of a finished scan; empty when the mod's files are sound. A missing folder or an
// unreadable one is the only fault reported; otherwise: no archives, damaged archives, unsigned
// archives (only when the mod ships signatures at all), then missing bytes.
std::vector<ModFault> mod_faults(const ModScan& scan);

}  // namespace kelo
