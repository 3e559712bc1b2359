// What is known of one Workshop item of DayZ: Steam's record of it on this machine and its
// published details from the Steam Web API, and the readers of the texts that tell them (the
// Web API's answer, a mod's meta.cpp). The files and the request live with the platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// Reads the Web API's answer to a details request, keyed by item id: the elements of
// response.publishedfiledetails with an id (a text or a non-negative integer) and result 1, a
// later element replacing an earlier one. None when the text is no JSON or has no such list.
std::optional<std::map<std::string, WorkshopDetails>> read_workshop_details_answer(std::string_view body);

// The mod's name in the text of its meta.cpp: on the first line whose text, leading white space
// removed, starts with "name", what stands between its first '"' and the next '"' (or the line's
// end). None without such a line, or when that line has no '"'.
std::optional<std::string> mod_meta_name(std::string_view text);

}  // namespace kelo
