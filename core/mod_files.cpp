/*
 * Turns one folder scan into a list of faults. mod_faults returns at once for a scan it cannot
 * judge, then picks the archive names out of the file list, matches each against the signature
 * names and finally compares sizes. It reads nothing but the ModScan, so equal scans give equal
 * lists.
 */
#include "core/mod_files.hpp"

#include <algorithm>
#include <limits>

namespace kelo {

bool is_pbo_name(std::string_view name) { return name.size() > 3 && name.ends_with(".pbo"); }

namespace {

bool is_signature_name(std::string_view name) { return name.ends_with(".bisign"); }

// A signature of archive `pbo` is named "{pbo}.{key}.bisign".
bool has_signature(std::string_view pbo, const std::vector<std::string>& files) {
  // The size test keeps f[pbo.size()] in range. The dot stops longer names from matching:
  // "a.pbo.key.bisign" signs "a.pbo", while "a.pbox.key.bisign" does not.
  return std::any_of(files.begin(), files.end(), [&](const std::string& f) {
    return is_signature_name(f) && f.size() > pbo.size() && std::string_view(f).starts_with(pbo) &&
           f[pbo.size()] == '.';
  });
}

}  // namespace

std::vector<ModFault> mod_faults(const ModScan& scan) {
  if (!scan.folder_present) return {mod_fault::NoFolder{}};
  if (scan.unreadable) return {mod_fault::Unreadable{}};

  std::vector<ModFault> faults;
  // An absent file list is judged like an empty one and so yields NoAddons.
  static const std::vector<std::string> no_files;
  const std::vector<std::string>& files = scan.files ? *scan.files : no_files;
  std::vector<std::string_view> archives;
  for (const std::string& f : files) {
    if (is_pbo_name(f)) archives.push_back(f);
  }
  if (archives.empty()) faults.emplace_back(mod_fault::NoAddons{});
  if (!scan.damaged.empty()) faults.emplace_back(mod_fault::Damaged{scan.damaged});
  const bool ships_signatures = std::any_of(files.begin(), files.end(),
                                            [](const std::string& f) { return is_signature_name(f); });
  if (ships_signatures && !archives.empty()) {
    std::uint64_t unsigned_count = 0;
    for (std::string_view a : archives) {
      if (!has_signature(a, files)) ++unsigned_count;
    }
    if (unsigned_count > 0) {
      faults.emplace_back(mod_fault::Unsigned{static_cast<std::uint32_t>(
          std::min<std::uint64_t>(unsigned_count, std::numeric_limits<std::uint32_t>::max()))});
    }
  }
  // A recorded size of 0 counts as no record. The strict comparison keeps the unsigned subtraction
  // from wrapping.
  if (scan.expected_size && *scan.expected_size != 0 && *scan.expected_size > scan.size_on_disk) {
    faults.emplace_back(mod_fault::Smaller{*scan.expected_size - scan.size_on_disk});
  }
  return faults;
}

}  // namespace kelo
