/*
 * Renders the whole document in memory before the atomic replace begins.
 */
#include "platform/json_state_file.hpp"

namespace kelo {

IoResult<void> write_json_state_file(const std::filesystem::path& path, const json::Out& value) {
  return write_file_atomic(path, json::to_pretty_text(value));
}

}  // namespace kelo
