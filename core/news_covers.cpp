/*
 * Derives file names for cached post pictures, tests whether a name has that shape, and picks the
 * pictures worth keeping. The plan selects posts first and only then names their covers, so a name
 * depends on nothing but the post id and the URL's bytes. No state is kept between calls.
 */
#include "core/news_covers.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace kelo {

std::string cover_file_name(std::string_view post_id, std::string_view cover_url) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a 64-bit offset basis
  for (char c : cover_url) {
    // Without the cast, bytes from 0x80 up would sign-extend where char is signed, and the same
    // URL would hash differently between platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;  // FNV-1a 64-bit prime
  }
  return fmt::format("{}-{:016x}", post_id, hash);
}

bool check_cover_name(std::string_view name) {
  // A stem of 100, one dash and 16 digits make 117.
  if (name.size() > 117) return false;
  // The stem may hold dashes itself, so the last one splits: "patch-2-" plus 16 digits has the
  // stem "patch-2".
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash < 1 || dash > 100) return false;
  const std::string_view stem = name.substr(0, dash);
  std::size_t label = 0;
  for (char c : stem) {
    if (c == '-') {
      // An empty label here means a leading or doubled dash.
      if (label == 0) return false;
      label = 0;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      ++label;
    } else {
      return false;
    }
  }
  if (label == 0) return false;
  const std::string_view hash = name.substr(dash + 1);
  return hash.size() == 16 && std::all_of(hash.begin(), hash.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::vector<CoverPlanEntry> plan_news_covers(const std::vector<const std::vector<FeedPost>*>& feeds,
                                             std::size_t per_feed) {
  auto newest_first = [](const FeedPost* a, const FeedPost* b) { return a->date > b->date; };
  std::vector<const FeedPost*> chosen;
  for (const auto* feed : feeds) {
    if (feed == nullptr) continue;
    std::vector<const FeedPost*> with_cover;
    for (const auto& post : *feed) {
      if (post.cover) with_cover.push_back(&post);
    }
    std::stable_sort(with_cover.begin(), with_cover.end(), newest_first);
    // Cutting before the merge keeps a busy feed from crowding out another's covers.
    if (with_cover.size() > per_feed) with_cover.resize(per_feed);
    chosen.insert(chosen.end(), with_cover.begin(), with_cover.end());
  }
  std::stable_sort(chosen.begin(), chosen.end(), newest_first);
  std::vector<CoverPlanEntry> plan;
  plan.reserve(chosen.size());
  for (const auto* post : chosen) plan.push_back({cover_file_name(post->id, *post->cover), *post->cover});
  return plan;
}

}  // namespace kelo
