// The start-up clean-up of the data folder: the temporary files of the launcher's own writes that
// a killed process left behind.
#pragma once

#include <cstddef>
#include <filesystem>

namespace kelo {

// Removes, in the data folder `data_dir`, the temporary files of `write_temp_file` whose process
// no longer runs, but only those beside the files the launcher itself writes, in the folders it
// writes them: a file of the same shape that the player keeps there, or one under "webview/" (the
// page's engine), is not the launcher's and stays. Links are not followed. Returns how many were
// removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& data_dir);

}  // namespace kelo
