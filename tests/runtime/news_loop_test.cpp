/*
 * Exercises the news feature from its rules up to the passes that run on the coordinator. Outcomes
 * built by hand go through take_news_outcome and open_news_fetch first, with no host involved. The
 * later tests run whole passes with run_task against a loopback HTTPS host, then look at a copy of
 * the coordinator's state, the files under state/news and the log. State is touched only on the
 * strand, so the tests go through on_strand and in_strand. The cover tests put posts straight into
 * the state and check which pictures are downloaded, cached, pruned and served.
 */
#include "runtime/news_loop.hpp"

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/news_covers.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/feed_envelope.hpp"
#include "tests/support/https_fixture.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::CoordinatorHarness;
using testing::FixtureAnswer;
using testing::feed_key;
using testing::make_envelope;
using testing::make_header;
using testing::run_task;

// Posts get ids p0, p1 and so on, with dates rising from 1000: feed_of(10, 2) holds p0 at 1000 and
// p1 at 1001, published at 10. The rules under test compare the published value and the number of
// posts, so both are parameters.
NewsFeed feed_of(std::uint64_t published, std::size_t posts) {
  NewsFeed feed;
  feed.published_at = published;
  for (std::size_t i = 0; i < posts; ++i) {
    FeedPost post;
    post.id = fmt::format("p{}", i);
    post.date = 1000 + i;
    feed.posts.push_back(post);
  }
  return feed;
}

// A fetch that succeeded: a document together with the bytes it was read from. The text of the
// bytes is a placeholder, as take_news_outcome is given the parsed document beside it.
NewsOutcome document(std::uint64_t published, std::size_t posts) {
  NewsOutcome out;
  out.document = feed_of(published, posts);
  out.bytes = "bytes";
  return out;
}
// Stands for a 404. It carries an empty document and no problem, and unlike document() it sets no
// bytes.
NewsOutcome absent() {
  NewsOutcome out;
  out.document = NewsFeed{};
  return out;
}
// Sets the problem alone and puts no document in the outcome, so whatever is held has to survive
// it.
NewsOutcome failed(FeedError e) {
  NewsOutcome out;
  out.problem = e;
  return out;
}

// Each case starts from a source that already failed and is outdated, so an expected false or
// nullopt shows that the rule cleared the old value. A 404 never replaces posts: it only marks
// them outdated, and it is taken when nothing or an empty document is held. Otherwise publishedAt
// decides: against a held 10, 9 is ignored, while 10 and 11 are taken. An ignored older document
// still counts as a good fetch and clears both marks.
TEST(NewsTake, HeldDocumentsAndTheNotFoundAndOlderRules) {
  struct Case {
    const char* name;
    std::optional<NewsFeed> held;
    NewsOutcome outcome;
    bool taken;
    std::size_t posts_after;  // of the held document
    bool outdated;
    std::optional<FeedError> problem;
  };
  const Case cases[] = {
      {"404 keeps held posts", feed_of(10, 2), absent(), false, 2, true, std::nullopt},
      {"404 with nothing held takes the empty document", std::nullopt, absent(), true, 0, false, std::nullopt},
      {"404 over an empty document", feed_of(10, 0), absent(), true, 0, false, std::nullopt},
      {"older publishedAt ignored", feed_of(10, 2), document(9, 5), false, 2, false, std::nullopt},
      {"equal publishedAt taken", feed_of(10, 2), document(10, 5), true, 5, false, std::nullopt},
      {"newer taken", feed_of(10, 2), document(11, 1), true, 1, false, std::nullopt},
      {"failure keeps held, outdated", feed_of(10, 2), failed(FeedError::Unreachable), false, 2, true,
       FeedError::Unreachable},
      {"failure with nothing held", std::nullopt, failed(FeedError::BadSignature), false, 0, false,
       FeedError::BadSignature},
  };
  for (const auto& c : cases) {
    NewsState news;
    news.site.document = c.held;
    news.site.problem = FeedError::Unreachable;  // an earlier failure
    news.site.outdated = true;
    const NewsTaken taken = take_news_outcome(news, NewsSource::Site, c.outcome);
    EXPECT_EQ(taken.taken, c.taken) << c.name;
    // Zero stands both for no document and for an empty one. The taken flag checked above tells
    // the two apart.
    EXPECT_EQ(news.site.document ? news.site.document->posts.size() : 0, c.posts_after) << c.name;
    EXPECT_EQ(news.site.outdated, c.outdated) << c.name;
    EXPECT_EQ(news.site.problem, c.problem) << c.name;
  }
}

// Each failure must give both a problem for the state and a line for the log. The first envelope
// is well formed but signed with another key than the one it is checked against, so it has to fail
// on the signature.
TEST(NewsOpen, FailuresGiveTheirProblemAndLine) {
  const std::string key = feed_key().public_text;
  auto bad = open_news_fetch(NewsSource::Steam,
                             std::optional<std::string>(make_envelope(make_header("steam-news", "1", R"({"news":[]})"),
                                                                      testing::other_feed_key())),
                             key, std::nullopt);
  EXPECT_EQ(bad.problem, FeedError::BadSignature);
  EXPECT_EQ(bad.lines, std::vector<std::string>{"news: steam-news.json rejected: BadSignature"});
  HttpFailure server_error;
  server_error.kind = HttpFailureKind::HttpStatus;
  server_error.status = 500;
  // The status travels through request_failure, so that the log line can name HTTP 500 while the
  // problem is only the general Unreachable.
  const FetchFailure unreachable_failure = request_failure(server_error);
  auto unreachable = open_news_fetch(NewsSource::Site, tl::unexpected(unreachable_failure), key, std::nullopt);
  EXPECT_EQ(unreachable.problem, FeedError::Unreachable);
  EXPECT_EQ(unreachable.lines, std::vector<std::string>{"news: news.json not read: HTTP 500"});
}

// Builds a signed site feed with posts n0, n1 and so on, one minute apart: three posts are dated
// 10:00, 10:01 and 10:02. The index fills a single minute digit, so the dates are well formed for
// at most ten posts. The doubled braces are fmt escapes for literal JSON braces.
std::string site_doc(const std::string& published, int posts) {
  std::string list;
  for (int i = 0; i < posts; ++i) {
    list += fmt::format(R"({}{{"id":"n{}","date":"2024-05-01T10:0{}:00Z","texts":{{"en":{{"title":"T","summary":"S","url":"https://kelo.example/n{}","untranslated":false}}}}}})",
                        i ? "," : "", i, i, i);
  }
  return make_envelope(make_header("news", "1", "{\"news\":[" + list + "]}", "", "2024-05-01T10:00:00Z", published));
}
// The Steam feed has a flat shape, with title and url directly on the post, where the site feed
// nests them by language under texts.
std::string steam_doc() {
  return make_envelope(make_header("steam-news", "1",
                                   R"({"news":[{"id":"1","title":"Update","date":"2024-05-01T10:00:00Z","url":"https://store.steampowered.com/news/app/221100/view/1"}]})"));
}

// Members are destroyed in reverse order, so the test's hold on the coordinator goes first, then
// the harness, and the host last.
struct NewsLoop : ::testing::Test {
  testing::HttpsFixture host;
  CoordinatorHarness h;
  std::shared_ptr<Coordinator> c;

  // The addresses and the certificate file are filled in before start(), while the key goes into
  // the state afterwards, because it lives in the running coordinator's catalog. Without that key
  // nothing would be fetched, as a later test shows.
  void SetUp() override {
    h.client_options.ca_file = host.ca_file();
    h.config.cdn_base = host.url("/");
    h.config.site_base = "https://kelo.example/";
    c = h.start();
    testing::on_strand(c, [](CoordinatorState& s) { s.catalog.showcase_key = feed_key().public_text; });
  }
  std::filesystem::path news_dir() const { return h.dir / "state" / "news"; }
  // Returns a copy made on the strand, so a test can read it freely while the coordinator goes on.
  // The copy does not follow later passes: call this again after each one.
  NewsState news() {
    return testing::on_strand(c, [](CoordinatorState& s) { return s.news; });
  }
};

TEST_F(NewsLoop, ARefreshTakesBothFeedsKeepsThemAndAnswers404Gently) {
  const std::string served = site_doc("2024-05-01T10:00:05Z", 2);
  host.on("/news.json", FixtureAnswer::text(200, served));
  host.on("/steam-news.json", FixtureAnswer::text(200, steam_doc()));
  run_task(h.threads, refresh_news_feeds(c));
  auto n = news();
  ASSERT_TRUE(n.site.document);
  EXPECT_EQ(n.site.document->posts.size(), 2u);
  ASSERT_TRUE(n.steam.document);
  EXPECT_FALSE(n.loading);
  EXPECT_TRUE(n.last_refresh);
  const std::string kept = testing::read_file(news_dir() / "news.json");
  // The file holds the served envelope byte for byte, signature included, so it can be checked
  // again when it is read back.
  EXPECT_EQ(kept, served);
  // The first feed of a source marks its posts as read, which changes the marks and so has them
  // saved.
  EXPECT_TRUE(std::filesystem::exists(news_dir() / "read.json"));

  // The host loses the site document: the posts stay, marked outdated, and the copy is kept.
  host.on("/news.json", FixtureAnswer::text(404, ""));
  run_task(h.threads, refresh_news_feeds(c));
  n = news();
  ASSERT_TRUE(n.site.document);
  EXPECT_EQ(n.site.document->posts.size(), 2u);
  EXPECT_TRUE(n.site.outdated);
  // A 404 is an answer and not a failure: the source is outdated but has no problem.
  EXPECT_FALSE(n.site.problem);
  EXPECT_EQ(testing::read_file(news_dir() / "news.json"), kept);
}

// Runs news_pass and not refresh_news_feeds, because the pass is what takes up the files on disk.
// The three posts can only come from the local copy, since the host answers 500 for both feeds.
TEST_F(NewsLoop, LocalCopiesAreTakenUpFirstAndStayWhenTheHostFails) {
  std::filesystem::create_directories(news_dir());
  testing::write_file(news_dir() / "news.json", site_doc("2024-05-01T10:00:05Z", 3));
  testing::write_file(news_dir() / "steam-news.json", steam_doc());
  // Nothing is served: both fetches fail (the host answers 500, tried twice).
  host.on("/news.json", FixtureAnswer::text(500, ""));
  host.on("/steam-news.json", FixtureAnswer::text(500, ""));
  run_task(h.threads, news_pass(c));
  auto n = news();
  ASSERT_TRUE(n.site.document);
  EXPECT_EQ(n.site.document->posts.size(), 3u);
  EXPECT_TRUE(n.site.outdated);
  EXPECT_EQ(n.site.problem, FeedError::Unreachable);
  EXPECT_EQ(n.steam.problem, FeedError::Unreachable);
  const std::string log = h.wait_for_log("news: steam-news.json not read: HTTP 500");
  EXPECT_NE(log.find("news: news.json not read: HTTP 500"), std::string::npos) << log;
}

TEST_F(NewsLoop, WithoutAKeyNothingIsFetchedAndBothSourcesSayNoKey) {
  testing::on_strand(c, [](CoordinatorState& s) { s.catalog.showcase_key.reset(); });
  run_task(h.threads, news_pass(c));
  auto n = news();
  EXPECT_EQ(n.site.problem, FeedError::NoKey);
  EXPECT_EQ(n.steam.problem, FeedError::NoKey);
  EXPECT_FALSE(n.site.document);
  // The missing key is noticed before any request goes out, not when a signature is checked.
  EXPECT_TRUE(host.requests().empty());
}

TEST_F(NewsLoop, AKeyChangeDuringARefreshDropsItsDocuments) {
  FixtureAnswer slow = FixtureAnswer::text(200, site_doc("2024-05-01T10:00:05Z", 1));
  // Keeps the site answer open long enough for the other thread to reset the state while the
  // refresh is still waiting.
  slow.delay = 300ms;
  host.on("/news.json", slow);
  host.on("/steam-news.json", FixtureAnswer::text(200, steam_doc()));
  // Waits for the first request to arrive, so that the reset falls inside the refresh and not
  // before it. Resetting the news stands in for the key change. What the refresh brings afterwards
  // belongs to the old generation and must reach neither the state nor the disk.
  std::thread reset([&] {
    while (host.requests().empty()) std::this_thread::sleep_for(5ms);
    testing::on_strand(c, [](CoordinatorState& s) { s.news.reset(); });
  });
  run_task(h.threads, refresh_news_feeds(c));
  reset.join();
  auto n = news();
  EXPECT_FALSE(n.site.document);
  EXPECT_FALSE(n.steam.document);
  EXPECT_FALSE(std::filesystem::exists(news_dir() / "news.json"));
}

// With the game running and the window out of focus, a pass makes no request and leaves
// news_pending set, so the refresh is remembered and not lost.
TEST_F(NewsLoop, RestingOnlyMarksTheRefreshAsDue) {
  testing::on_strand(c, [](CoordinatorState& s) {
    s.game_running = true;
    s.window_focused = false;
  });
  run_task(h.threads, news_pass(c));
  EXPECT_TRUE(host.requests().empty());
  EXPECT_TRUE(news().news_pending);
}

// The last refresh is placed 10 or 20 seconds back, on either side of the 15 second limit. Force
// overrides the limit, as the 10 second case shows, but not a refresh that is already loading.
// With no refresh yet there is nothing to wait for.
TEST_F(NewsLoop, RefreshOnRequestWaitsFifteenSecondsUnlessForced) {
  struct Case {
    std::optional<std::chrono::seconds> since_last;
    bool loading;
    bool force;
    bool wakes;
  };
  const Case cases[] = {{std::nullopt, false, false, true}, {10s, false, false, false}, {20s, false, false, true},
                        {10s, false, true, true},           {20s, true, true, false}};
  for (const auto& k : cases) {
    testing::on_strand(c, [&](CoordinatorState& s) {
      s.news.last_refresh.reset();
      if (k.since_last) s.news.last_refresh = c->monotonic_now() - *k.since_last;
      s.news.loading = k.loading;
    });
    testing::in_strand(c, [&] { return refresh_news(*c, k.force); });
    EXPECT_EQ(c->wake_pending(LoopId::News), k.wakes) << k.since_last.value_or(0s).count() << " " << k.force;
    // Uses up the wake, so that it is not still pending when the next case is checked.
    if (c->wake_pending(LoopId::News)) run_task(h.threads, c->wakes(LoopId::News).wait());
  }
}

// Covers: posts put straight into the state, their pictures on the loopback host.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, 'x');
// Like kPng, this is an image signature followed by filler. The cover code must recognise the type
// from the first bytes, as neither string is a picture that could be decoded.
const std::string kGif = "GIF89a" + std::string(32, 'x');

struct Covers : NewsLoop {
  // The cover is a full address on the loopback host. Together with the id it gives the cached
  // file's name through cover_file_name, so tests must pass the same pair to find the file.
  FeedPost post(std::string id, std::uint64_t date, const std::string& target) {
    FeedPost p;
    p.id = std::move(id);
    p.date = date;
    p.cover = host.url(target);
    p.texts["en"] = FeedText{"Title", "Summary", "https://kelo.example/", false};
    return p;
  }
  // Writes the feeds directly, without put_document, so read marks play no part. Steam never has a
  // document here: without a problem it counts as settled, with one it does not.
  void hold(std::vector<FeedPost> site, std::optional<FeedError> steam_problem = std::nullopt) {
    testing::on_strand(c, [&](CoordinatorState& s) {
      s.news.site.document = NewsFeed{site, 1, 0};
      s.news.steam.document.reset();
      s.news.steam.problem = steam_problem;
    });
  }
  std::filesystem::path covers_dir() const { return news_dir() / "covers"; }
};

// Six covers make a batch of four and a batch of two. That gives the peak of exactly four requests
// in flight and the two publishes counted below.
TEST_F(Covers, AtMostFourDownloadsRunAtOnceAndAllArrive) {
  std::vector<FeedPost> posts;
  for (int i = 0; i < 6; ++i) {
    const std::string target = fmt::format("/c/{}.png", i);
    FixtureAnswer answer = FixtureAnswer::text(200, kPng);
    // Long enough for the four of a batch to overlap on a loaded machine.
    answer.delay = 400ms;
    host.on(target, answer);
    posts.push_back(post(fmt::format("p{}", i), 100 + i, target));
  }
  hold(posts);
  const auto seq_before = c->snapshot().seq;
  run_task(h.threads, cover_pass(c));
  EXPECT_EQ(host.max_in_flight(), 4u);
  EXPECT_EQ(news().covers.size(), 6u);
  // Published after each batch that stored a cover: two batches.
  EXPECT_EQ(c->snapshot().seq, seq_before + 2);
  const auto view = c->snapshot().news;
  ASSERT_EQ(view.posts.size(), 6u);
  EXPECT_TRUE(view.posts[0].cover);

  // A cover removed by hand is fetched again at the next pass.
  std::filesystem::remove(covers_dir() / cover_file_name("p0", host.url("/c/0.png")));
  const auto requests = host.requests().size();
  run_task(h.threads, cover_pass(c));
  // Exactly one more request: the pass looks at the files on disk and not just at the names in the
  // state, and the other five are still there.
  EXPECT_EQ(host.requests().size(), requests + 1);
  EXPECT_EQ(news().covers.size(), 6u);
}

// While a source has failed with nothing held, its posts are unknown, so a cached file that no
// post names may still belong to one of them. Downloads go on meanwhile, but files are deleted
// only once both sources are settled.
TEST_F(Covers, ThePruningWaitsUntilBothSourcesAreSettled) {
  host.on("/c/a.gif", FixtureAnswer::text(200, kGif));
  std::filesystem::create_directories(covers_dir());
  const auto stale = covers_dir() / "old-0123456789abcdef";
  testing::write_file(stale, kPng);
  hold({post("a", 5, "/c/a.gif")}, FeedError::Unreachable);  // Steam failed with nothing held
  run_task(h.threads, cover_pass(c));
  EXPECT_EQ(news().covers.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(stale));
  hold({post("a", 5, "/c/a.gif")});
  run_task(h.threads, cover_pass(c));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(covers_dir() / cover_file_name("a", host.url("/c/a.gif"))));
}

// The four posts fail in different ways: a page in place of a picture, 5,000,000 bytes against a
// limit of 3,145,728 (3 MiB), a target the host does not know, and an id that gives no usable file
// name. The last is refused before any request, although the host would serve a good picture for
// it.
TEST_F(Covers, FailedDownloadsAreLoggedAndAnUnstorableNameIsNeverAskedFor) {
  host.on("/c/page.png", FixtureAnswer::text(200, "<!doctype html><html></html>"));
  host.on("/c/huge.png", FixtureAnswer::sized(5'000'000));
  host.on("/c/bad.png", FixtureAnswer::text(200, kPng));
  hold({post("page", 3, "/c/page.png"), post("huge", 2, "/c/huge.png"), post("gone", 1, "/c/gone.png"),
        post("Bad_Id", 4, "/c/bad.png")});
  run_task(h.threads, cover_pass(c));
  // The second pass meets the same refused name again, which is what the check for a single log
  // line needs.
  run_task(h.threads, cover_pass(c));
  EXPECT_TRUE(news().covers.empty());
  for (const auto& r : host.requests()) EXPECT_NE(r.target, "/c/bad.png");
  const std::string log = h.wait_for_log("news: cover gone-");
  EXPECT_NE(log.find("news: cover " + cover_file_name("page", host.url("/c/page.png")) + " is not an image"),
            std::string::npos) << log;
  EXPECT_NE(log.find("news: cover " + cover_file_name("huge", host.url("/c/huge.png")) +
                     " not downloaded: larger than 3145728 bytes"),
            std::string::npos) << log;
  EXPECT_NE(log.find("news: cover " + cover_file_name("gone", host.url("/c/gone.png")) + " not found"),
            std::string::npos) << log;
  const std::string refused = "news: cover " + cover_file_name("Bad_Id", host.url("/c/bad.png"));
  const auto first = log.find(refused);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(refused, first + 1), std::string::npos) << "logged once\n" << log;
}

TEST_F(Covers, TheSchemeServesOnlyHeldCachedPictures) {
  const std::string held = "a-0123456789abcdef";
  const std::string html = "b-0123456789abcdef";
  std::filesystem::create_directories(covers_dir());
  testing::write_file(covers_dir() / held, kPng);
  testing::write_file(covers_dir() / html, "<html></html>");
  testing::write_file(covers_dir() / "c-0123456789abcdef", kPng);  // cached, but not a held cover
  // The second name is listed as held although its file is HTML, so being in the set is not
  // enough: the content must be an image too.
  testing::on_strand(c, [&](CoordinatorState& s) { s.news.covers = {held, html}; });

  const CoverResponse ok = run_task(h.threads, news_image_handler(c, "/" + held));
  const CoverResponse expected{200,
                               {{"X-Content-Type-Options", "nosniff"},
                                {"Content-Type", "image/png"},
                                {"Cache-Control", "max-age=86400, immutable"},
                                {"Access-Control-Allow-Origin", "*"}},
                               kPng};
  EXPECT_EQ(ok, expected);
  // A doubled leading slash names the same picture and must give the same answer.
  EXPECT_EQ(run_task(h.threads, news_image_handler(c, "//" + held)), expected);

  const CoverResponse not_found{404, {{"X-Content-Type-Options", "nosniff"}}, ""};
  // Covers capitals in either part of the name, a held file that is no image, a cached file that
  // is not held, ways out of the folder, and empty names. The last path is built with its length
  // of 4, since a plain literal would end at the NUL and lose the "b". All must get the same bare
  // 404, so the answer does not tell why.
  for (const std::string& path : std::vector<std::string>{"/A-0123456789abcdef", "/a-0123456789ABCDEF", "/" + html, "/c-0123456789abcdef",
                                 "/../news/read.json", "/", "", "/a-0123456789abcdef/..", std::string("/a\0b", 4)}) {
    EXPECT_EQ(run_task(h.threads, news_image_handler(c, path)), not_found) << path;
  }
}

}  // namespace
}  // namespace kelo
