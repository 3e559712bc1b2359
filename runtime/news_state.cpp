/*
 * Keeps the two feeds and the read marks in step and builds the page's view from them.
 * `put_document` fills a slot and adjusts the marks; `view` then joins posts, marks and cached
 * covers into one sorted list. Posts are known to the page by their read key, which
 * `find_news_post` resolves again.
 */
#include "runtime/news_state.hpp"

#include <vector>

#include "core/news_covers.hpp"

namespace kelo {

NewsState NewsState::from_read_marks(ReadState read) {
  NewsState news;
  news.read = std::move(read);
  return news;
}

void NewsState::reset() {
  site = NewsSlot{};
  steam = NewsSlot{};
  ++generation;
}

bool NewsState::put_document(NewsSource source, NewsFeed feed) {
  // Must come before the move below, which takes the posts away.
  const bool changed = reconcile_read_marks(read, source, feed.posts);
  slot(source).document = std::move(feed);
  return changed;
}

namespace {

NewsSourceState source_state(const NewsSlot& slot) {
  return NewsSourceState{slot.document.has_value(), slot.outdated, slot.problem};
}

}  // namespace

NewsView NewsState::view() const {
  NewsView view;
  for (const NewsSlot* held : {&site, &steam}) {
    if (!held->document) continue;
    for (const FeedPost& post : held->document->posts) {
      std::optional<std::string> cover;
      if (post.cover) {
        std::string name = cover_file_name(post.id, *post.cover);
        if (covers.contains(name)) cover = std::move(name);
      }
      NewsPost shown = news_post_view(post, std::move(cover), news_read_key_check(read, post));
      shown.id = news_read_key(post);
      view.posts.push_back(std::move(shown));
    }
  }
  sort_news_posts(view.posts);
  view.site = source_state(site);
  view.steam = source_state(steam);
  view.loading = loading;
  return view;
}

// The pointer leads into the slot's document, so it must not be kept past a `put_document` or
// `reset`.
const FeedPost* find_news_post(const NewsState& news, std::string_view id) {
  for (const NewsSlot* held : {&news.site, &news.steam}) {
    if (!held->document) continue;
    for (const FeedPost& post : held->document->posts)
      if (news_read_key(post) == id) return &post;
  }
  return nullptr;
}

}  // namespace kelo
