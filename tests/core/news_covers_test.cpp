/*
 * Checks how news covers get their file names, which covers are planned, and how read marks follow
 * the feeds. A name joins the post id to a hash of the picture's URL, and check_cover_name accepts
 * only that shape. The planner takes posts from several feeds and gives each cover its URL and
 * name. Read marks live in one ReadState shared by both sources, which each new feed of a source
 * reconciles.
 */
#include "core/news_covers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/news_read.hpp"

namespace kelo {
namespace {

TEST(CoverFileName, Fnv1aOfTheUrl) {
  // Published FNV-1a 64-bit values: "a" and "foobar".
  EXPECT_EQ(cover_file_name("p", "a"), "p-af63dc4c8601ec8c");
  EXPECT_EQ(cover_file_name("p", "foobar"), "p-85944171f73967e8");
  EXPECT_EQ(cover_file_name("p", ""), "p-cbf29ce484222325");
  // Leading zeros are kept (computed with a separate FNV-1a implementation).
  EXPECT_EQ(cover_file_name("launch-day", "https://kelo.example/c/87.png"), "launch-day-0034e6501c13d462");
  EXPECT_EQ(cover_file_name("123", "https://kelo.example/img/a.png"), "123-5dab384f77847eba");
  // A new picture under the same post gets a new name, and every made name passes the check.
  EXPECT_NE(cover_file_name("a", "https://kelo.example/1.png"), cover_file_name("a", "https://kelo.example/2.png"));
  // An id of 100 letters is the longest the check accepts; the table below refuses 101.
  EXPECT_TRUE(check_cover_name(cover_file_name(std::string(100, 'a'), "x")));
  EXPECT_TRUE(check_cover_name(cover_file_name(std::string(20, '9'), "x")));
}

TEST(CheckCoverName, Table) {
  // The hash part must be exactly 16 lower-case hex digits, so rows that cut one, add one or use
  // capitals fail.
  const std::string hash = "0123456789abcdef";
  struct Case {
    std::string name;
    bool ok;
  };
  // An id may itself contain single dashes, as in "a-b-", but no leading or doubled one. Dots are
  // refused, which rules out file extensions as well as "../".
  const Case cases[] = {
      {std::string(100, 'a') + "-" + hash, true},
      {"a-b-" + hash, true},
      {std::string(101, 'a') + "-" + hash, false},
      {"a-" + hash.substr(1), false},
      {"a-" + hash + "0", false},
      {"a-0123456789ABCDEF", false},
      {"a--b-" + hash, false},
      {"-" + hash, false},
      {"a-" + hash + ".png", false},
      {"a.b-" + hash, false},
      {"../a-" + hash, false},
      {"A-" + hash, false},
      {hash, false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_cover_name(c.name), c.ok) << c.name;
}

FeedPost post(std::string id, std::uint64_t date, NewsSource source, bool with_cover = true) {
  FeedPost p;
  p.id = std::move(id);
  p.date = date;
  p.source = source;
  // Reads p.id because the parameter id has already been moved from.
  if (with_cover) p.cover = "https://kelo.example/" + p.id + ".png";
  p.texts["en"] = FeedText{"T", "S", "https://kelo.example/", false};
  return p;
}

TEST(PlanNewsCovers, NewestPerFeedThenMerged) {
  std::vector<FeedPost> site;
  // Dates run from 1000 to 1039, so s39 is the newest post with a cover.
  for (int i = 0; i < 40; ++i) site.push_back(post(fmt::format("s{}", i), 1000 + static_cast<std::uint64_t>(i), NewsSource::Site));
  // Newest of all but without a picture: it must not use up one of the 30 places.
  site.push_back(post("nocover", 5000, NewsSource::Site, false));
  std::vector<FeedPost> steam = {post("1", 1039, NewsSource::Steam), post("2", 1, NewsSource::Steam)};
  // The limit holds per feed, not for the merged plan: 30 of the 40 site covers plus both Steam
  // covers make 32. Steam post 1 ties with s39 and takes index 1, which moves s10, the last site
  // cover kept, to index 30.
  const auto plan = plan_news_covers({&site, &steam}, 30);
  ASSERT_EQ(plan.size(), 32u);
  // Equal dates: the site post comes before the Steam post.
  EXPECT_EQ(plan[0].file_name, cover_file_name("s39", "https://kelo.example/s39.png"));
  EXPECT_EQ(plan[1].file_name, cover_file_name("1", "https://kelo.example/1.png"));
  EXPECT_EQ(plan[1].url, "https://kelo.example/1.png");
  EXPECT_EQ(plan[30].file_name, cover_file_name("s10", "https://kelo.example/s10.png"));
  EXPECT_EQ(plan[31].file_name, cover_file_name("2", "https://kelo.example/2.png"));
  for (const auto& e : plan) EXPECT_EQ(e.file_name.find("nocover"), std::string::npos);
  EXPECT_TRUE(plan_news_covers({}, 30).empty());
}

TEST(ReadMarks, KeysAndReconciliation) {
  std::vector<FeedPost> site;
  for (int i = 1; i <= 5; ++i) site.push_back(post(fmt::format("p{}", i), 1, NewsSource::Site));
  const FeedPost steam_post = post("77", 1, NewsSource::Steam);
  // The source is part of the key, so equal ids in the two feeds do not share a mark.
  EXPECT_EQ(news_read_key(site[0]), "site:p1");
  EXPECT_EQ(news_read_key(steam_post), "steam:77");

  ReadState state;
  // True means unread.
  EXPECT_TRUE(news_read_key_check(state, site[0]));
  // The first feed seen from a source marks all its posts as read, so old news does not show up as
  // new. In later feeds, new posts stay unread.
  EXPECT_TRUE(reconcile_read_marks(state, NewsSource::Site, site));
  EXPECT_EQ(state.read.size(), 5u);
  for (const auto& p : site) EXPECT_FALSE(news_read_key_check(state, p));

  EXPECT_TRUE(reconcile_read_marks(state, NewsSource::Steam, {steam_post}));
  EXPECT_TRUE(state.read.contains("steam:77"));

  // A later site feed drops p1 and p2 and adds p6: two marks go, p6 stays unread.
  std::vector<FeedPost> later(site.begin() + 2, site.end());
  later.push_back(post("p6", 2, NewsSource::Site));
  EXPECT_TRUE(reconcile_read_marks(state, NewsSource::Site, later));
  EXPECT_EQ(state.read, (std::set<std::string>{"site:p3", "site:p4", "site:p5", "steam:77"}));
  EXPECT_TRUE(news_read_key_check(state, later.back()));
  // The result tells whether the state changed; the same feed a second time changes nothing.
  EXPECT_FALSE(reconcile_read_marks(state, NewsSource::Site, later));
  // Marks of the other source survive, and an empty Steam feed forgets only Steam marks.
  EXPECT_TRUE(reconcile_read_marks(state, NewsSource::Steam, {}));
  EXPECT_EQ(state.read, (std::set<std::string>{"site:p3", "site:p4", "site:p5"}));
  // Steam stays among the seen feeds although its marks are gone.
  EXPECT_EQ(state.seen_feeds, (std::set<NewsSource>{NewsSource::Site, NewsSource::Steam}));
}

}  // namespace
}  // namespace kelo
