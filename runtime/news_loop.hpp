// The news loop: the community site's and the game's Steam news, both signed, taken up from the
// local copies first, then fetched together every 1800 s or on request, kept on disk, with their
// read marks and covers following.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/news.hpp"
#include "runtime/fetch.hpp"
#include "runtime/news_state.hpp"

namespace kelo {

class Coordinator;

inline constexpr std::uint64_t news_document_cap = 6'291'456;

// "news.json" or "steam-news.json": the document's name on the host and of its local copy.
std::string_view news_document_name(NewsSource source);

// One fetched document made ready to apply: a problem, or a document with the bytes to keep (no
// bytes: the host has no such document). `lines` are the log lines it gave.
struct NewsOutcome {
  std::optional<FeedError> problem;
  std::optional<NewsFeed> document;
  std::optional<std::string> bytes;
  std::vector<std::string> lines;
};
NewsOutcome open_news_fetch(NewsSource source, FetchResult fetched, const std::string& key,
                            const std::optional<std::string>& site_base);

// What applying an outcome to its slot did.
struct NewsTaken {
  bool taken = false;          // the slot holds the new document: keep its bytes on disk
  bool marks_changed = false;  // the read marks must be saved
};
// Applies an outcome to the source's slot (the caller checked the generation). A newer held
// document wins over an older fetched one; a missing document never empties a slot with posts.
NewsTaken take_news_outcome(NewsState& news, NewsSource source, NewsOutcome outcome);

// One refresh: both documents fetched together, applied, kept, then the cover pass.
boost::asio::awaitable<void> refresh_news_feeds(std::shared_ptr<Coordinator> coordinator);
// One pass of the loop: the local copies of empty slots, then a refresh unless resting.
boost::asio::awaitable<void> news_pass(std::shared_ptr<Coordinator> coordinator);

// The page asks for fresh news: wakes the loop unless a refresh runs, or (without `force`) the
// last one began less than 15 s ago.
void refresh_news(Coordinator& coordinator, bool force);

}  // namespace kelo
