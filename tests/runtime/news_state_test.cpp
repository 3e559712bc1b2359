// The news held in the coordinator's state: read marks following the feeds, the view the page
// gets, the reset, and the player marking posts read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/news_covers.hpp"
#include "runtime/news_read_marks.hpp"
#include "runtime/news_state.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"

namespace kelo {
namespace {

using testing::read_file;

// The title is built from p.id because id has already been moved from. Steam posts get an empty
// summary.
FeedPost post(NewsSource source, std::string id, std::uint64_t date, std::optional<std::string> cover = std::nullopt) {
  FeedPost p;
  p.id = std::move(id);
  p.source = source;
  p.date = date;
  p.cover = std::move(cover);
  p.texts["en"] = FeedText{"Title " + p.id, source == NewsSource::Site ? "Summary" : "", "https://example.org/", false};
  return p;
}

// No test here passes another published_at, so the feeds replace each other under an equal stamp
// and only their posts differ.
NewsFeed feed(std::vector<FeedPost> posts, std::uint64_t published_at = 100) {
  return NewsFeed{std::move(posts), published_at, 0};
}

// The ids in a view are read keys, with the source in front: post "a" of the site appears as
// "site:a".
std::vector<std::string> ids_of(const NewsView& view) {
  std::vector<std::string> out;
  for (const auto& p : view.posts) out.push_back(p.id);
  return out;
}

std::vector<std::string> unread_of(const NewsView& view) {
  std::vector<std::string> out;
  for (const auto& p : view.posts)
    if (p.unread) out.push_back(p.id);
  return out;
}

// put_document returns whether the read marks changed and so need saving. Marks exist only for
// read posts, so a post without one is unread. That is why adding "b" returns false: it becomes
// unread without any mark being written.
TEST(NewsState, TheFirstFeedOfASourceIsAllReadAndLaterPostsAreNot) {
  NewsState news;
  EXPECT_TRUE(news.put_document(NewsSource::Site, feed({post(NewsSource::Site, "a", 10)})));
  EXPECT_TRUE(unread_of(news.view()).empty());
  // A feed of the other source is a first sight of its own.
  EXPECT_TRUE(news.put_document(NewsSource::Steam, feed({post(NewsSource::Steam, "s", 11)})));
  EXPECT_TRUE(unread_of(news.view()).empty());

  // The same feed again changes no mark: nothing to save.
  EXPECT_FALSE(news.put_document(NewsSource::Site, feed({post(NewsSource::Site, "a", 10)})));
  EXPECT_FALSE(news.put_document(NewsSource::Site, feed({post(NewsSource::Site, "b", 12), post(NewsSource::Site, "a", 10)})));
  EXPECT_EQ(unread_of(news.view()), std::vector<std::string>{"site:b"});

  // "a" leaves the feed: its mark is forgotten, and when it comes back it is unread again.
  EXPECT_TRUE(news.put_document(NewsSource::Site, feed({post(NewsSource::Site, "b", 12)})));
  EXPECT_FALSE(news.read.read.contains("site:a"));
  news.put_document(NewsSource::Site, feed({post(NewsSource::Site, "b", 12), post(NewsSource::Site, "a", 10)}));
  EXPECT_EQ(unread_of(news.view()), (std::vector<std::string>{"site:b", "site:a"}));
  EXPECT_TRUE(news.read.read.contains("steam:s"));  // the other source's marks are untouched
}

// Steam is put first, so the order cannot come from the order of arrival. At date 20 the site's
// "b" goes before Steam's "x". At date 7 "c" stays before "a" as in the feed, which rules out
// sorting by id.
TEST(NewsState, TheViewOrdersByDateThenSiteFirstThenFeedOrder) {
  NewsState news;
  news.put_document(NewsSource::Steam, feed({post(NewsSource::Steam, "x", 20), post(NewsSource::Steam, "y", 5)}));
  news.put_document(NewsSource::Site,
                    feed({post(NewsSource::Site, "b", 20), post(NewsSource::Site, "c", 7), post(NewsSource::Site, "a", 7)}));
  EXPECT_EQ(ids_of(news.view()), (std::vector<std::string>{"site:b", "steam:x", "site:c", "site:a", "steam:y"}));
}

TEST(NewsState, ACoverIsShownOnlyOnceItsPictureIsCached) {
  NewsState news;
  const std::string url = "https://example.org/p.jpg";
  news.put_document(NewsSource::Site, feed({post(NewsSource::Site, "a", 10, url), post(NewsSource::Site, "b", 9)}));
  // The post has a cover address, but the view leaves it out until the file name is among the
  // cached covers, so the page is never pointed at a missing picture.
  EXPECT_EQ(news.view().posts[0].cover, std::nullopt);
  news.covers.insert(cover_file_name("a", url));
  const NewsView view = news.view();
  EXPECT_EQ(view.posts[0].cover, cover_file_name("a", url));
  EXPECT_EQ(view.posts[1].cover, std::nullopt);
}

// After a reset both sources look as if nothing was ever fetched, while the loading flag, the read
// marks and the cached covers stay. The generation goes from 0 to 1, which lets work begun earlier
// be told apart from work begun after the reset.
TEST(NewsState, AResetEmptiesTheFeedsButKeepsMarksAndFlags) {
  NewsState news;
  news.put_document(NewsSource::Site, feed({post(NewsSource::Site, "a", 10)}));
  news.put_document(NewsSource::Steam, feed({}));
  news.site.outdated = true;
  news.steam.problem = FeedError::BadData;
  news.loading = true;
  news.covers = {"a-0123456789abcdef"};
  EXPECT_EQ(news.view().steam, (NewsSourceState{true, false, FeedError::BadData}));  // empty feed counts

  const ReadState marks = news.read;
  news.reset();
  const NewsView view = news.view();
  EXPECT_TRUE(view.posts.empty());
  EXPECT_EQ(view.site, NewsSourceState{});
  EXPECT_EQ(view.steam, NewsSourceState{});
  EXPECT_TRUE(view.loading);
  EXPECT_EQ(news.read, marks);
  EXPECT_EQ(news.generation, 1u);
  EXPECT_EQ(news.covers.size(), 1u);
}

// Both sources hold a post with the id "7", so an id is unique only within its source. The bare id
// must find nothing, as it could mean either.
TEST(NewsState, PostsAreFoundByReadKeyOnly) {
  NewsState news;
  news.put_document(NewsSource::Site, feed({post(NewsSource::Site, "7", 10)}));
  news.put_document(NewsSource::Steam, feed({post(NewsSource::Steam, "7", 10)}));
  ASSERT_TRUE(find_news_post(news, "steam:7"));
  EXPECT_EQ(find_news_post(news, "steam:7")->source, NewsSource::Steam);
  EXPECT_EQ(find_news_post(news, "site:7")->source, NewsSource::Site);
  EXPECT_FALSE(find_news_post(news, "7"));
  EXPECT_FALSE(find_news_post(news, "site:8"));
}

// The harness is declared before the coordinator because members are initialised in that order and
// c comes from h.start().
struct MarkRead : ::testing::Test {
  testing::CoordinatorHarness h;
  std::shared_ptr<Coordinator> c = h.start();
  // Two feeds are needed to get an unread post: the first marks "a" as read because it is the
  // source's first sight, and the second then brings "b" without a mark. Publishing here makes
  // this the starting snapshot.
  MarkRead() {
    testing::on_strand(c, [](CoordinatorState& s) {
      s.news.put_document(NewsSource::Site, feed({post(NewsSource::Site, "a", 10)}));
      s.news.put_document(NewsSource::Site, feed({post(NewsSource::Site, "b", 11), post(NewsSource::Site, "a", 10)}));
    });
    testing::in_strand(c, [&] { return c->publish(); });
  }
  // Published snapshots are recorded under the harness's mutex, so the count is read under it too.
  std::size_t published() {
    std::lock_guard lock(h.seen_mutex);
    return h.seen_seqs.size();
  }
  void mark(std::vector<std::string> ids) { testing::run_task(h.threads, mark_news_read(c, std::move(ids))); }
};

TEST_F(MarkRead, NothingNewMeansNoPublishAndNoWrite) {
  const std::size_t before = published();
  // None of these may change a mark: one is read already, one is in no feed, one names the wrong
  // source and one has no source at all. The missing file also shows that the fixture's own marks
  // were never written.
  mark({"site:a", "site:zz", "steam:b", "b"});
  EXPECT_EQ(published(), before);
  EXPECT_FALSE(std::filesystem::exists(h.dir / "state" / "news" / "read.json"));
}

TEST_F(MarkRead, ANewMarkIsPublishedOnceAndWrittenAsTheFileSays) {
  const std::size_t before = published();
  // The same key twice must give one mark and one publish, and the unknown key must not reach the
  // file.
  mark({"site:zz", "site:b", "site:b"});
  EXPECT_EQ(published(), before + 1);
  EXPECT_TRUE(unread_of(c->snapshot().news).empty());
  // Fixes the exact layout of the file. "site:a" is there from the fixture's first feed, and only
  // SITE has been seen, since no Steam feed was put.
  EXPECT_EQ(read_file(h.dir / "state" / "news" / "read.json"),
            "{\n  \"seen_feeds\": [\n    \"SITE\"\n  ],\n  \"read\": [\n    \"site:a\",\n    \"site:b\"\n  ]\n}\n");
}

TEST_F(MarkRead, AFailedWriteIsLoggedAndTheMarkStays) {
  std::filesystem::create_directories(h.dir / "state");
  // A plain file where the folder should be makes the write fail. The mark must stay in memory all
  // the same, so the post does not turn unread again in this run.
  testing::write_file(h.dir / "state" / "news", "not a folder");
  mark({"site:b"});
  EXPECT_NE(h.wait_for_log("news: read marks not saved: ").find("news: read marks not saved: "), std::string::npos);
  EXPECT_TRUE(testing::on_strand(c, [](CoordinatorState& s) { return s.news.read.read.contains("site:b"); }));
}

}  // namespace
}  // namespace kelo
