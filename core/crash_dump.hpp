// One crash dump file of the game, as the listing of its data folder gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelo {

struct CrashDumpEntry {
  std::string name;            // the file name, invalid UTF-8 replaced by U+FFFD, case kept
  std::uint64_t modified = 0;  // modification time, whole seconds since 1970 UTC
  friend bool operator==(const CrashDumpEntry&, const CrashDumpEntry&) = default;
};

// The crash dump that is new for one run of the game. With `known` (the dumps listed when the run
// began) a dump is new when its name is not among them; without it, when it was modified at or
// after `since` (when the run was first seen). Of the new dumps the newest wins; equal times go
// to the greater name in byte order, entirely equal entries to the later one.
std::optional<std::string> newest_new_file(const std::optional<std::vector<std::string>>& known,
                                           std::span<const CrashDumpEntry> files, std::uint64_t since);

}  // namespace kelo
