// The news readers behind a good envelope signature. The first byte picks the site or the
// Steam feed; the rest is the signed payload, whose header an independent JSON reader
// (nlohmann-json) also reads. Then:
//  - a feed read is of the source's own kind ("news" or "steam-news") in version 1 or 2, and
//    holds at most 100 posts, all of that source; a feed refused as another kind names another
//    kind;
//  - a plainly good feed of the source, drawn from the payload's bytes and signed with the right
//    key, reads to exactly its posts (newest first), its time and its dropped pictures, and the
//    other source's reader refuses it as another kind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/news.hpp"
#include "core/news_read.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/good_documents.hpp"
#include "tests/fuzz/support/independent_json.hpp"

namespace {

using namespace kelo;
using fuzz::fault;

std::string_view kind_of(NewsSource source) { return source == NewsSource::Site ? "news" : "steam-news"; }

void check_good_feed(std::string_view bytes, NewsSource source) {
  fuzz::Draw draw(bytes);
  const fuzz::GoodNews good = fuzz::good_news(draw, source);
  const std::string envelope = fuzz::feed_envelope(good.payload);
  const auto feed = read_news_feed(source, envelope, fuzz::public_key_text());
  if (!feed) {
    std::fprintf(stderr, "%s\n%s\n", good.payload.c_str(), std::string(feed_error_name(feed.error())).c_str());
    fault("a good news feed refused");
  }
  if (feed->posts != good.posts || feed->published_at != good.published_at || feed->dropped_images != good.dropped_images) {
    fault("a good news feed read otherwise");
  }
  const NewsSource other = source == NewsSource::Site ? NewsSource::Steam : NewsSource::Site;
  const auto crossed = read_news_feed(other, envelope, fuzz::public_key_text());
  if (crossed || crossed.error() != FeedError::WrongSchema) fault("a feed of one kind not refused as such by the other reader");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const NewsSource source = (data[0] & 1) != 0 ? NewsSource::Steam : NewsSource::Site;
  const std::string payload(fuzz::as_text(data + 1, size - 1));
  check_good_feed(payload, source);

  const auto header = fuzz::independent_json(payload);
  const bool read_here = header && header->is_object() && header->contains("schema") && (*header)["schema"].is_string();
  const auto feed = read_news_feed(source, fuzz::feed_envelope(payload), fuzz::public_key_text());
  if (!feed) {
    if (feed.error() == FeedError::WrongSchema && read_here && (*header)["schema"] == kind_of(source)) {
      fault("a feed of its own kind refused as another");
    }
    return 0;
  }
  if (read_here && (*header)["schema"] != kind_of(source)) fault("a feed of another kind read");
  if (header && header->is_object() && header->contains("version")) {
    const auto version = fuzz::non_negative_integer((*header)["version"]);
    if (!version || *version < 1 || *version > 2) fault("a feed of another version read");
  }
  if (feed->posts.size() > kMaxNewsPosts) fault("too many posts");
  ReadState marks;
  (void)reconcile_read_marks(marks, source, feed->posts);
  for (const FeedPost& post : feed->posts) {
    if (post.source != source) fault("a post of the other source");
    (void)news_post_link(post, Language::En);
    (void)news_read_key_check(marks, post);
  }
  return 0;
}
