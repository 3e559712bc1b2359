// Primitives under every state file of the data directory: whole-file replacement through a
// flushed temporary file and a rename, reads with a size limit, and the names of signature and
// passport files. None of them knows the data directory: callers pass full paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/server_id.hpp"
#include "platform/io_error.hpp"

namespace kelo {

// Size limit of signed documents and their signature files: a read returns at most one byte more.
inline constexpr std::uint64_t document_read_limit = 65'536;

// Creates `dir` and its missing ancestors with mode 0777 (less the umask); an existing directory
// is fine.
IoResult<void> create_dirs(const std::filesystem::path& dir);

// Writes `bytes` to a fresh temporary file beside `target` ("{target}.{pid}.{counter}.tmp"),
// created exclusively and without following links, mode 0600 when `private_file` else 0666;
// the data is flushed and the file closed. Creates the parent directories. On failure nothing
// is left behind. Fails with "no parent" for a path without a file name.
IoResult<std::filesystem::path> write_temp_file(const std::filesystem::path& target,
                                                std::string_view bytes, bool private_file);

// Renames a finished temporary file over `target`. On failure the temporary file is removed and
// `target` is unchanged. The directory is not flushed.
IoResult<void> rename_temp_file(const std::filesystem::path& temp, const std::filesystem::path& target);

// `rename_temp_file`, then flushes the directory.
IoResult<void> commit_temp_file(const std::filesystem::path& temp,
                                const std::filesystem::path& target);

// Replaces `target` whole with `bytes` (mode 0666 less the umask): a reader sees either the old or
// the new content.
IoResult<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Reads from the start until end of file or until `limit` + 1 bytes are held. A missing file is
// nothing. More than `limit` bytes returned means the file is longer than the limit. Without
// `follow_links` a symbolic link in the last component fails to open.
IoResult<std::optional<std::string>> read_file_limited(const std::filesystem::path& path,
                                                       std::uint64_t limit,
                                                       bool follow_links = true);

// Reads the whole file. A missing file is nothing.
IoResult<std::optional<std::string>> read_file_whole(const std::filesystem::path& path);

// `read_file_limited` with the signed-document limit.
IoResult<std::optional<std::string>> read_document_file(const std::filesystem::path& path);

// Removes a file; a file already missing is success.
IoResult<void> remove_file_if_present(const std::filesystem::path& path);

// For the name of a temporary file of `write_temp_file` ("{target}.{pid}.{counter}.tmp") whose
// process is another one that no longer runs (a write that was killed leaves its file behind):
// the target's name. None for any other name, and for files of this process or of running ones.
std::optional<std::string> stale_temp_file_target(std::string_view name);

// Flushes a directory's entries to the storage device; failures are ignored (the rename before
// it already took effect).
void sync_directory(const std::filesystem::path& dir);

// The path with ".sig" appended to its last component.
std::filesystem::path sig_path(const std::filesystem::path& path);

}  // namespace kelo
