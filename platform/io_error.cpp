/*
 * Turns system error numbers into IoError values and, in the other direction, sorts such values by
 * what they say about the data folder. The number kept in os_code links the two steps.
 */
#include "platform/io_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kelo {

IoError io_error_from_errno(int err) {
  char buf[256];
  // GNU strerror_r: returns the message, which may or may not live in `buf`.
  const char* msg = strerror_r(err, buf, sizeof buf);
  IoErrorKind kind = IoErrorKind::Other;
  if (err == ENOENT) kind = IoErrorKind::NotFound;
  if (err == EEXIST) kind = IoErrorKind::AlreadyExists;
  // The message is copied into the result here, while `buf` still exists.
  return IoError{kind, err, fmt::format("{} (os error {})", msg, err)};
}

IoError io_error(std::string text) { return IoError{IoErrorKind::Other, 0, std::move(text)}; }

std::optional<FolderFault> write_fault_of(const IoError& e) {
  switch (e.os_code) {
    case 0: return std::nullopt;
    case ENOSPC:
    case EDQUOT: return FolderFault::DiskFull;
    case EROFS: return FolderFault::ReadOnly;
    case EACCES:
    case EPERM: return FolderFault::NotYours;
    default: return FolderFault::Other;
  }
}

}  // namespace kelo
