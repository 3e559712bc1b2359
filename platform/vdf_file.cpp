/*
 * Loads one file through a chain of checks that stops at the first failure, and turns that failure
 * into a message or into the answer whether the file was there at all.
 */
#include "platform/vdf_file.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/state_file.hpp"

namespace kelo {

std::string vdf_read_error_text(const VdfReadError& error) {
  switch (error.kind) {
    case VdfReadErrorKind::Io: return fmt::format("could not read the file: {}", error.io.text);
    case VdfReadErrorKind::TooLarge:
      return fmt::format("the file is larger than {} bytes", vdf_max_file_bytes);
    case VdfReadErrorKind::NotUtf8: return "the file is not UTF-8 text";
    case VdfReadErrorKind::Damaged:
      return fmt::format("the file is damaged: {}", vdf_parse_error_text(error.damage));
  }
  return "could not read the file";
}

bool is_missing_file(const VdfReadError& error) {
  return error.kind == VdfReadErrorKind::Io && is_not_found(error.io);
}

tl::expected<VdfValue, VdfReadError> read_vdf_file(const std::filesystem::path& path) {
  auto bytes = read_file_limited(path, vdf_max_file_bytes);
  if (!bytes) return tl::unexpected(VdfReadError{VdfReadErrorKind::Io, bytes.error(), {}});
  if (!*bytes) {
    // A successful read without content stands for an absent file; giving it ENOENT is what lets
    // is_missing_file recognise it.
    return tl::unexpected(VdfReadError{VdfReadErrorKind::Io, io_error_from_errno(ENOENT), {}});
  }
  const std::string& text = **bytes;
  // Size is checked first: text cut off just past the limit could otherwise be reported as damaged
  // or as not UTF-8.
  if (text.size() > vdf_max_file_bytes) return tl::unexpected(VdfReadError{VdfReadErrorKind::TooLarge, {}, {}});
  if (!text::is_valid_utf8(text)) return tl::unexpected(VdfReadError{VdfReadErrorKind::NotUtf8, {}, {}});
  auto doc = parse_vdf(text);
  if (!doc) return tl::unexpected(VdfReadError{VdfReadErrorKind::Damaged, {}, doc.error()});
  return std::move(*doc);
}

}  // namespace kelo
