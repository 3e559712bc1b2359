// JSON state files: written pretty (two-space indentation, keys in field order, one final line
// feed) through an atomic replace; read whole by the strict record rules, a document that does
// not read being a failure whose text is the reader's message with its position.
#pragma once

#include <filesystem>
#include <optional>

#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "platform/io_error.hpp"
#include "platform/state_file.hpp"

namespace kelo {

// Reads a record of type T from the whole file. A missing file is nothing.
template <class T>
IoResult<std::optional<T>> read_json_state_file(const std::filesystem::path& path) {
  auto bytes = read_file_whole(path);
  if (!bytes) return tl::unexpected(bytes.error());
  if (!*bytes) return std::optional<T>{};
  auto rec = json::from_text<T>(**bytes);
  if (!rec) return tl::unexpected(io_error(rec.error().text()));
  return std::optional<T>(std::move(*rec));
}

// Writes the value in the state-file layout with `write_file_atomic`.
IoResult<void> write_json_state_file(const std::filesystem::path& path, const json::Out& value);

}  // namespace kelo
