// Why a write in the launcher's data folder failed, in the terms the player can act on there.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/json_record.hpp"

namespace kelo {

enum class FolderFault : std::uint8_t {
  // settings.json was damaged at start, could not be kept aside, and every name a kept copy may
  // take is taken.
  NamesTaken,
  // The same for a settings.json that could not be read at start (permission, I/O): it must be
  // made readable again before anything else.
  UnreadNamesTaken,
  DiskFull,  // no space, or the user's quota is used up
  ReadOnly,  // the file system is mounted read-only
  NotYours,  // the folder or the file is not the player's to write
  Other,     // any other failed write
};

inline std::span<const std::string_view> enum_names(json::Tag<FolderFault>) {
  static constexpr std::string_view names[] = {"NAMES_TAKEN", "UNREAD_NAMES_TAKEN", "DISK_FULL",
                                               "READ_ONLY",   "NOT_YOURS",          "OTHER"};
  return names;
}

inline std::span<const std::string_view> enum_debug_names(json::Tag<FolderFault>) {
  static constexpr std::string_view names[] = {"NamesTaken", "UnreadNamesTaken", "DiskFull",
                                               "ReadOnly",   "NotYours",         "Other"};
  return names;
}

}  // namespace kelo
