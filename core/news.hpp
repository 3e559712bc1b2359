// The two signed news feeds (the community site's posts and the game's Steam news), their checked
// posts, and which text and link a post shows in an interface language.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/feed.hpp"
#include "core/json_record.hpp"
#include "core/language.hpp"

namespace kelo {

enum class NewsSource { Site, Steam };

// The serialized names "SITE" and "STEAM", index i for value i.
inline std::span<const std::string_view> enum_names(json::Tag<NewsSource>) {
  static constexpr std::string_view names[] = {"SITE", "STEAM"};
  return names;
}

struct FeedText {
  std::string title;    // trimmed
  std::string summary;  // trimmed; empty for Steam posts
  std::string url;      // as given
  bool untranslated = false;
  friend bool operator==(const FeedText&, const FeedText&) = default;
};

// Every post has an "en" text that is not marked untranslated; in a site post every link and the
// cover share one host.
struct FeedPost {
  std::string id;
  std::optional<std::string> cover;  // the picture's URL
  std::uint64_t date = 0;            // Unix seconds
  std::map<std::string, FeedText> texts;
  NewsSource source = NewsSource::Site;
  friend bool operator==(const FeedPost&, const FeedPost&) = default;
};

struct NewsFeed {
  std::vector<FeedPost> posts;       // newest first, at most 100
  std::uint64_t published_at = 0;    // the envelope's publishedAt
  std::uint64_t dropped_images = 0;  // Steam pictures left out for their host
};

inline constexpr std::size_t kMaxNewsPosts = 100;

// Verifies the envelope ("news" or "steam-news", versions 1 to 2) and checks every post; one bad
// post rejects the whole document with BadData.
tl::expected<NewsFeed, FeedError> read_news_feed(NewsSource source, std::string_view body,
                                                 std::string_view key);

struct NewsTextRef {
  const FeedText* text;  // points into the post
  bool fallback;         // the English text stands in for a missing site translation
};

// The post's own text in the language when it has one that is not marked untranslated, else the
// English text (with `fallback` set for site posts in languages other than English). The post
// must come from `read_news_feed`.
NewsTextRef news_post_text_ref(const FeedPost& post, Language language);
// The link of the text that `news_post_text_ref` chooses.
std::string news_post_link(const FeedPost& post, Language language);

// The title and summary rule: trimmed of Unicode white space, 1 to `max_chars` characters, no
// control characters, no bidirectional marks or line and paragraph separators.
bool check_news_text(std::string_view text, std::size_t max_chars);

// "en", "pt-br": 2 or 3 letters a-z, optionally "-" and 2 to 8 letters a-z or digits.
bool is_language_key(std::string_view key);

// Each U+2028 and U+2029 replaced by one space.
std::string unwrap_line_separators(std::string_view text);

}  // namespace kelo
