// The launch journal, "state/launch.json": which server a game launch was started for and when,
// so that a restarted launcher can go on watching it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/launch_intent.hpp"
#include "platform/io_error.hpp"

namespace kelo {

struct DataHome;

// Nothing when there is no journal; a failure (the reader's message) when it does not read.
IoResult<std::optional<LaunchIntent>> load_launch_intent(const DataHome& home);

// Writes the journal, or removes it for nothing (a missing journal is success).
IoResult<void> save_launch_intent(const DataHome& home, const std::optional<LaunchIntent>& intent);

// The journal steps of a launch. Both hold `journal_lock` (the coordinator's journal mutex, never
// taken together with its state mutex) around the whole read-compare-write, so a clear cannot
// remove a journal that another launch wrote meanwhile. Blocking: run them off the async threads.

// Writes the journal of a launch that is handed to Steam.
IoResult<void> save_launch_journal(const DataHome& home, std::mutex& journal_lock,
                                   const LaunchIntent& intent);

// Removes the journal once the launch that started at `started_unix` is decided. A journal of
// another launch (another `started_unix`) belongs to a newer launch and stays: success. A missing
// journal is success; one that cannot be read is removed as if it were this launch's own, and
// its read error is not reported. The failure is the removal's.
IoResult<void> clear_launch_journal_if_same(const DataHome& home, std::mutex& journal_lock,
                                            std::uint64_t started_unix);

}  // namespace kelo
