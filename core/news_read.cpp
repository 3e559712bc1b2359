#include "core/news_read.hpp"

#include <fmt/format.h>

namespace kelo {

std::string_view news_source_word(NewsSource source) {
  return source == NewsSource::Site ? "site" : "steam";
}

std::string news_read_key(const FeedPost& post) {
  return fmt::format("{}:{}", news_source_word(post.source), post.id);
}

bool news_read_key_check(const ReadState& state, const FeedPost& post) {
  return !state.read.contains(news_read_key(post));
}

bool reconcile_read_marks(ReadState& state, NewsSource source, const std::vector<FeedPost>& posts) {
  const std::size_t seen_before = state.seen_feeds.size();
  const std::size_t read_before = state.read.size();
  std::set<std::string> keys;
  for (const auto& post : posts) keys.insert(news_read_key(post));
  if (!state.seen_feeds.contains(source)) {
    state.seen_feeds.insert(source);
    state.read.insert(keys.begin(), keys.end());
  } else {
    const std::string prefix = fmt::format("{}:", news_source_word(source));
    std::erase_if(state.read, [&](const std::string& key) {
      return key.starts_with(prefix) && !keys.contains(key);
    });
  }
  return state.seen_feeds.size() != seen_before || state.read.size() != read_before;
}

}  // namespace kelo
