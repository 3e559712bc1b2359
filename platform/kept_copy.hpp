// Damaged files the launcher keeps aside rather than overwrite ("settings.json",
// "state/revisions.json", the news read marks): a copy kept earlier may be the only one of what
// the player had, so it is never replaced; a later one takes the next free name.
#pragma once

#include <filesystem>

#include "platform/io_error.hpp"

namespace kelo {

// How many names a kept copy may take, in this order: "NAME.bad", "NAME.bad.2" ... "NAME.bad.9".
inline constexpr int kept_copy_names = 9;

// The kept name of `file` of that index: 0 is "NAME.bad", 1 is "NAME.bad.2", ...
std::filesystem::path kept_copy_path(const std::filesystem::path& file, int index);

// 0 when nothing has this name, EEXIST when something has, else the error of the look (a name
// that cannot be looked at counts as taken: nothing is written over it).
int kept_name_state(const std::filesystem::path& path);

// The failure when every kept name of `file` is taken: of kind AlreadyExists, "NAME.bad to
// NAME.bad.9 are all taken".
IoError kept_names_taken(const std::filesystem::path& file);

// Moves `file` to its first free kept name, never replacing anything there, and flushes its
// folder: the name it took. A missing file fails as not found; every name taken fails as
// `kept_names_taken`.
IoResult<std::filesystem::path> move_to_kept_name(const std::filesystem::path& file);

}  // namespace kelo
