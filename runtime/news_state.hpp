// The news part of the coordinator's state: the feed held for each of the two sources with its
// status, the player's read marks, the cover pictures known to be cached, and the refresh flags;
// and the view of it that every snapshot carries. Pure: called on the strand that owns the state.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/feed.hpp"
#include "core/feed_records.hpp"
#include "core/news.hpp"
#include "core/news_read.hpp"
#include "core/launch_watch.hpp"

namespace kelo {

struct NewsSlot {
  std::optional<NewsFeed> document;  // an empty feed still counts as held
  bool outdated = false;             // not confirmed by the host's last answer, or the local copy
  std::optional<FeedError> problem;  // why the last attempt failed
};

struct NewsState {
  NewsSlot site;
  NewsSlot steam;
  std::optional<MonotonicTime> last_refresh;  // start of the latest refresh
  std::set<std::string> covers;               // cover files known to be in the cache
  std::set<std::string> refused_covers;       // wanted cover names that can never be stored, already logged
  ReadState read;
  std::uint64_t generation = 0;  // raised by every reset; a refresh under an older one is dropped
  bool loading = false;
  bool news_pending = false;  // a refresh was skipped while resting

  static NewsState from_read_marks(ReadState read);

  NewsSlot& slot(NewsSource source) { return source == NewsSource::Site ? site : steam; }
  const NewsSlot& slot(NewsSource source) const { return source == NewsSource::Site ? site : steam; }

  // Empties both slots and clears their flags; covers, marks and refresh flags stay.
  void reset();

  // Holds `feed` as the source's document and lets the read marks follow it (the first feed of a
  // source is all read; marks of posts that left the feed are forgotten). True when the marks
  // changed and must be saved.
  bool put_document(NewsSource source, NewsFeed feed);

  // Newest first (site before Steam on equal dates), each post under its read key, with its
  // cover only once the picture is cached.
  NewsView view() const;
};

// The held post whose read key is `id`: site posts first, then Steam posts.
const FeedPost* find_news_post(const NewsState& news, std::string_view id);

}  // namespace kelo
