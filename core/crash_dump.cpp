/*
 * Picks a run's newest crash dump in one pass, keeping a pointer to the best entry so far, so the
 * listing needs no order.
 */
#include "core/crash_dump.hpp"

#include <algorithm>
#include <tuple>

namespace kelo {

std::optional<std::string> newest_new_file(const std::optional<std::vector<std::string>>& known,
                                           std::span<const CrashDumpEntry> files, std::uint64_t since) {
  const CrashDumpEntry* best = nullptr;
  for (const auto& file : files) {
    // A `known` list that is present but empty makes each file new, and `since` then plays no
    // part.
    const bool is_new = known ? std::find(known->begin(), known->end(), file.name) == known->end()
                              : file.modified >= since;
    if (!is_new) continue;
    // std::string compares as unsigned bytes; ">=" lets a later equal entry win.
    if (!best || std::tie(file.modified, file.name) >= std::tie(best->modified, best->name)) best = &file;
  }
  if (!best) return std::nullopt;
  return best->name;
}

}  // namespace kelo
