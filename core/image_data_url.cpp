#include "core/image_data_url.hpp"

#include <fmt/format.h>

namespace kelo {

std::string encode_base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> image_data_url(std::string_view bytes) {
  if (bytes.size() > max_picture_bytes) return std::nullopt;
  std::string_view kind;
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) {
    kind = "png";
  } else if (bytes.starts_with("\xFF\xD8\xFF")) {
    kind = "jpeg";
  } else {
    return std::nullopt;
  }
  return fmt::format("data:image/{};base64,{}", kind, encode_base64(bytes));
}

}  // namespace kelo
