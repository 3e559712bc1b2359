// Why a server does not admit players.
#pragma once

#include <span>
#include <string_view>

#include "core/json_record.hpp"

namespace kelo {

enum class Closed { Restart, Starting, ByAdmin, Down, Other };

// The serialized names, index i for value i.
inline std::span<const std::string_view> enum_names(json::Tag<Closed>) {
  static constexpr std::string_view names[] = {"RESTART", "STARTING", "BY_ADMIN", "DOWN", "OTHER"};
  return names;
}

inline std::string_view closed_code(Closed c) {
  return enum_names(json::Tag<Closed>{})[static_cast<std::size_t>(c)];
}

// The names of log lines, index i for value i.
inline std::span<const std::string_view> enum_debug_names(json::Tag<Closed>) {
  static constexpr std::string_view names[] = {"Restart", "Starting", "ByAdmin", "Down", "Other"};
  return names;
}

// "Restart", "Starting", "ByAdmin", "Down", "Other".
inline std::string_view closed_name(Closed c) {
  return enum_debug_names(json::Tag<Closed>{})[static_cast<std::size_t>(c)];
}

}  // namespace kelo
