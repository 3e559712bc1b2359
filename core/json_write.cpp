/*
 * Both forms pass the replace handler because nlohmann's default one throws on invalid UTF-8;
 * indent -1 selects the one-line form, and false leaves non-ASCII characters unescaped.
 */
#include "core/json_write.hpp"

#include "core/json_reply.hpp"

namespace kelo::json {

std::string to_pretty_text(const Out& value) {
  std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text += '\n';
  return text;
}

std::string to_compact_text(const Out& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_compact_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kelo::json
