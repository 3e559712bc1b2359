// The news readers behind a good envelope signature. The first byte picks the site or the
// Steam feed; the rest is the signed payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/news.hpp"
#include "core/news_read.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  if (size == 0) return 0;
  const NewsSource source = (data[0] & 1) != 0 ? NewsSource::Steam : NewsSource::Site;
  const std::string payload(fuzz::as_text(data + 1, size - 1));
  const auto feed = read_news_feed(source, fuzz::feed_envelope(payload), fuzz::public_key_text());
  if (!feed) return 0;
  if (feed->posts.size() > kMaxNewsPosts) fuzz::fault("too many posts");
  ReadState marks;
  (void)reconcile_read_marks(marks, source, feed->posts);
  for (const FeedPost& post : feed->posts) {
    if (post.source != source) fuzz::fault("a post of the other source");
    (void)news_post_link(post, Language::En);
    (void)news_read_key_check(marks, post);
  }
  return 0;
}
