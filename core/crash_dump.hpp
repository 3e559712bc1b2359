// One crash dump file of the game, as the listing of its data folder gives it.
#pragma once

#include <cstdint>
#include <string>

namespace kelo {

struct CrashDumpEntry {
  std::string name;            // the file name, invalid UTF-8 replaced by U+FFFD, case kept
  std::uint64_t modified = 0;  // modification time, whole seconds since 1970 UTC
  friend bool operator==(const CrashDumpEntry&, const CrashDumpEntry&) = default;
};

}  // namespace kelo
