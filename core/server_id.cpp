/*
 * Accepts an identifier after a length check and a byte-by-byte character check, and builds the
 * passport file name from ids that pass; "../x" yields no name.
 */
#include "core/server_id.hpp"

#include <algorithm>

namespace kelo {

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool is_server_id(std::string_view id) {
  return !id.empty() && id.size() <= max_server_id_bytes && std::all_of(id.begin(), id.end(), is_id_char);
}

std::optional<std::string> passport_file_name(std::string_view server_id) {
  if (!is_server_id(server_id)) return std::nullopt;
  std::string name(server_id);
  name += ".json";
  return name;
}

}  // namespace kelo
