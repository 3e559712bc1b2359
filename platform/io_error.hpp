// Failures of file and system operations: a kind the caller can branch on and the text that
// callers log or show.
#pragma once

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/folder_fault.hpp"

namespace kelo {

enum class IoErrorKind { NotFound, AlreadyExists, Other };

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  // The system's error number; 0 for the launcher's own failures ("no parent", "unsigned"...).
  int os_code = 0;
  // "{system message} (os error {number})", or the launcher's fixed text.
  std::string text;

  friend bool operator==(const IoError&, const IoError&) = default;
};

template <class T>
using IoResult = tl::expected<T, IoError>;

// The failure for a system error number.
IoError io_error_from_errno(int err);
// A failure of the launcher's own, of kind other.
IoError io_error(std::string text);

inline bool is_not_found(const IoError& e) { return e.kind == IoErrorKind::NotFound; }

// What a failed write in the data folder tells the player about that folder: from the system's
// error; none for the launcher's own failures (no error number), which are no fault of the folder.
std::optional<FolderFault> write_fault_of(const IoError& e);

}  // namespace kelo
