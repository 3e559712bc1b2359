// Which news posts the player has read, by read key ("site:{id}" or "steam:{id}").
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/news.hpp"

namespace kelo {

struct ReadState {
  std::set<NewsSource> seen_feeds;  // sources whose feed has been applied at least once
  std::set<std::string> read;       // read keys of read posts
  friend bool operator==(const ReadState&, const ReadState&) = default;
};

// "site" or "steam".
std::string_view news_source_word(NewsSource source);

// "{source word}:{post id}": the post's identifier towards the interface.
std::string news_read_key(const FeedPost& post);

// True when the post is unread.
bool news_read_key_check(const ReadState& state, const FeedPost& post);

// Takes a feed of `source` into use: the first time, all its posts start out read; afterwards the
// marks of that source's posts that left the feed are forgotten. True when `state` changed.
bool reconcile_read_marks(ReadState& state, NewsSource source, const std::vector<FeedPost>& posts);

// Reads read marks from the text of "read.json"; the reader's message when the text is not usable.
tl::expected<ReadState, std::string> parse_read_state(std::string_view text);
// The file's text: both sets in ascending order, "[]" when empty, one final line feed.
std::string read_state_text(const ReadState& state);

}  // namespace kelo
