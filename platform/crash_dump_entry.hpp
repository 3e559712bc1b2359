// The rule for one entry of the game's crash-dump folder: minidump files (".mdmp", any case)
// with their modification times.
#pragma once

#include <filesystem>
#include <optional>

#include "core/crash_dump.hpp"

namespace kelo {

// The entry's name and modification time when it is a crash dump whose time can be read and
// lies after 1970; the entry itself is looked at, a symbolic link is not followed.
std::optional<CrashDumpEntry> crash_dump_entry(const std::filesystem::directory_entry& entry);

}  // namespace kelo
