// What is known of one Workshop item of DayZ: Steam's record of it on this machine and its
// published details from the Steam Web API. Plain records; the reading lives with the platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelo {

struct WorkshopItem {
  std::string id;  // as asked
  std::filesystem::path content_dir;
  std::optional<std::string> manifest;         // installed content manifest
  std::optional<std::string> latest_manifest;  // the newest one Steam knows
  std::optional<std::string> name;             // from the mod's meta.cpp
  bool has_addons = false;   // counted as installed and its folder has an addons folder
  bool downloading = false;  // Steam's download folder for it exists
  friend bool operator==(const WorkshopItem&, const WorkshopItem&) = default;
};

struct WorkshopDetails {
  std::optional<std::string> hcontent_file;  // current content manifest; "0" counts as none
  std::optional<std::uint64_t> time_updated;  // Unix seconds of the last update
  friend bool operator==(const WorkshopDetails&, const WorkshopDetails&) = default;
};

}  // namespace kelo
