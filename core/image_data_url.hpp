// Pictures handed to the page inline, as data URLs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelo {

// Largest picture accepted, in bytes.
inline constexpr std::size_t max_picture_bytes = 131'072;

// Standard Base64 with "=" fill characters.
std::string encode_base64(std::string_view bytes);

// "data:image/png;base64,..." or "data:image/jpeg;base64,..." by the bytes' signature; nothing
// for any other content or for more than 131,072 bytes.
std::optional<std::string> image_data_url(std::string_view bytes);

}  // namespace kelo
