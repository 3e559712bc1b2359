// Names of cached news pictures and the plan of which pictures to keep.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/news.hpp"

namespace kelo {

struct CoverPlanEntry {
  std::string file_name;
  std::string url;
  friend bool operator==(const CoverPlanEntry&, const CoverPlanEntry&) = default;
};

// "{id}-{hash}": the post id and the 64-bit FNV-1a hash of the cover URL's bytes as 16 lower-case
// hexadecimal digits. A new picture under the same post gets a new name.
std::string cover_file_name(std::string_view post_id, std::string_view cover_url);

// A stem of 1 to 100 bytes (labels of a-z and 0-9 joined by single "-"), "-", and 16 lower-case
// hexadecimal digits. A name that passes holds no path separator and no dot.
bool check_cover_name(std::string_view name);

// For each feed in the order given: its posts with a cover, newest first, at most `per_feed`;
// then all of them newest first (stable, so on equal dates earlier feeds come first).
std::vector<CoverPlanEntry> plan_news_covers(const std::vector<const std::vector<FeedPost>*>& feeds,
                                             std::size_t per_feed);

}  // namespace kelo
