// The in-game weather of the chosen server, as the world document gives it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/json_record.hpp"

namespace kelo {

enum class Sky { Clear, Cloudy, Overcast, Fog, Rain, Snow };

// The serialized names, index i for value i.
inline std::span<const std::string_view> enum_names(json::Tag<Sky>) {
  static constexpr std::string_view names[] = {"CLEAR", "CLOUDY", "OVERCAST", "FOG", "RAIN", "SNOW"};
  return names;
}

inline std::string_view sky_code(Sky s) { return enum_names(json::Tag<Sky>{})[static_cast<std::size_t>(s)]; }

// Written as {"temperature", "sky", "wind", "observed_at"} in this order.
struct Weather {
  std::int32_t temperature = 0;
  Sky sky = Sky::Clear;
  std::uint32_t wind = 0;
  std::uint64_t observed_at = 0;  // Unix seconds
  friend bool operator==(const Weather&, const Weather&) = default;
};

}  // namespace kelo
