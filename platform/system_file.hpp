// Reading one of the system's own small files (/proc, /sys, /etc): whole, or not at all.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace kelo {

// The bytes of `path`, at most `limit` of them; absent when it cannot be opened or its read
// fails. A read can fail after the open: a process that ended between the two, a system file
// that answers with an error. That is a value that cannot be read, never an exception.
std::optional<std::string> read_system_file(const std::filesystem::path& path,
                                            std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace kelo
