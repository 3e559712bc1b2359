// Reading one Steam KeyValues file whole, with its size limit and the fixed texts of its
// failures. Callers tell a missing file (nothing there, not an error) from every other failure.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "core/vdf.hpp"
#include "platform/io_error.hpp"

namespace kelo {

enum class VdfReadErrorKind { Io, TooLarge, NotUtf8, Damaged };

struct VdfReadError {
  VdfReadErrorKind kind = VdfReadErrorKind::Io;
  IoError io;                                          // for Io
  VdfParseError damage = VdfParseError::UnexpectedEnd;  // for Damaged
};

// "could not read the file: {}", "the file is larger than 4194304 bytes", "the file is not UTF-8
// text" or "the file is damaged: {}".
std::string vdf_read_error_text(const VdfReadError& error);

// True for an Io failure whose system error is "no such file or directory".
bool is_missing_file(const VdfReadError& error);

// Reads at most one byte over the limit, refuses a longer file and one that is not UTF-8, then
// parses it.
tl::expected<VdfValue, VdfReadError> read_vdf_file(const std::filesystem::path& path);

}  // namespace kelo
