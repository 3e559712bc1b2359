/*
 * Checks reading of news feeds from two sources, the site and Steam, and the choice of a post's
 * text by language. Small builders write posts as JSON text, which is joined into a data object,
 * wrapped in a header and envelope and handed to read_news_feed with the test key. A test
 * therefore changes one detail of an otherwise good post and looks at the whole result. One bad
 * post fails the entire read with BadData, while a Steam picture on a foreign host costs just that
 * picture. The last two tests cover the text lookup and the helper rules for language keys and
 * text.
 */
#include "core/news.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/feed_envelope.hpp"

namespace kelo {
namespace {

using testing::feed_key;
using testing::make_envelope;
using testing::make_header;

// Builds the JSON for one language. The strings go in without escaping, so a caller writes "\\n"
// in C++ to get the JSON escape \n, which becomes a line feed when the feed is parsed.
std::string site_text(std::string_view title = "Title", std::string_view summary = "Summary",
                      std::string_view url = "https://kelo.example/news/a", bool untranslated = false) {
  // Doubled braces are literal braces to fmt, and a bool is printed as true or false, which is
  // already valid JSON.
  return fmt::format(R"({{"title":"{}","summary":"{}","url":"{}","untranslated":{}}})", title, summary, url,
                     untranslated);
}

// An empty texts or cover means "use the default", not "write an empty value". A given cover is
// raw JSON, so "null" yields a null and a string must bring its own quotes.
std::string site_post(std::string_view id, std::string_view date = "2024-05-01T10:00:00Z",
                      std::string_view texts = "", std::string_view cover = "") {
  // The default block sits under "en" because a post without English is rejected, which would hide
  // the rule a case is after.
  const std::string t = texts.empty() ? "{\"en\":" + site_text() + "}" : std::string(texts);
  // With no cover the key is left out altogether. Absent and null have to stay distinct here,
  // because later cases test them separately for both versions.
  const std::string c = cover.empty() ? std::string() : fmt::format(R"("cover":{},)", cover);
  return fmt::format(R"({{"id":"{}","date":"{}",{}"texts":{}}})", id, date, c, t);
}

// The image is raw JSON, as the cover is in site_post: empty omits the key, "null" writes a null,
// and a URL must come with its quotes.
std::string steam_post(std::string_view id, std::string_view date = "2024-05-01T10:00:00Z",
                       std::string_view image = "", std::string_view title = "Update",
                       std::string_view url = "https://store.steampowered.com/news/app/221100/view/1") {
  const std::string i = image.empty() ? std::string() : fmt::format(R"(,"image":{})", image);
  return fmt::format(R"({{"id":"{}","title":"{}","date":"{}","url":"{}"{}}})", id, title, date, url, i);
}

// The posts are inserted as they stand, in the given order, which matters for the test on equal
// dates. An empty vector gives {"news":[]}, a valid feed without posts.
std::string news_data(const std::vector<std::string>& posts) {
  std::string out = "{\"news\":[";
  for (std::size_t i = 0; i < posts.size(); ++i) out += (i ? "," : "") + posts[i];
  return out + "]}";
}

// Runs the full path from post strings to parsed feed. The schema name is derived from the source,
// so the two agree here; a test that needs a mismatch has to build the envelope itself.
tl::expected<NewsFeed, FeedError> read(NewsSource source, const std::vector<std::string>& posts,
                                       std::string_view version = "1") {
  const char* schema = source == NewsSource::Site ? "news" : "steam-news";
  return read_news_feed(source, make_envelope(make_header(schema, version, news_data(posts))),
                        feed_key().public_text);
}

// The remainder keeps the minute field within 00 to 59, so date_of(60) equals date_of(0). Tests
// that depend on order must stay below 60.
std::string date_of(int minute) { return fmt::format("2024-05-01T10:{:02}:00Z", minute % 60); }

// Covers three rules at once: sorting by date, a stable order for equal dates, and the cut to 100
// posts, which must come after the sort because the newest posts stand last in the input.
TEST(ReadNewsFeed, OrderingTiesAndTheHundredNewest) {
  std::vector<std::string> posts;
  // 150 posts; dates rise with the index in steps of one minute per hour block, and pairs share a date.
  for (int i = 0; i < 150; ++i) {
    // A slot is one hour, so 150 posts fill slots 0 to 74. Posts 148 and 149 both get slot 74,
    // which is day 1 + 74 / 24 = 4 at hour 74 % 24 = 2.
    const int slot = i / 2;  // posts 2k and 2k+1 share one date
    posts.push_back(site_post(fmt::format("p{}", i), fmt::format("2024-05-{:02}T{:02}:00:00Z", 1 + slot / 24, slot % 24)));
  }
  auto got = read(NewsSource::Site, posts);
  ASSERT_TRUE(got.has_value()) << feed_error_name(got.error());
  ASSERT_EQ(got->posts.size(), 100u);
  // Newest first; equal dates keep their document order.
  EXPECT_EQ(got->posts[0].id, "p148");
  EXPECT_EQ(got->posts[1].id, "p149");
  EXPECT_EQ(got->posts[2].id, "p146");
  // Index 99 is the second post of the 50th pair from the top. That pair has slot 74 - 49 = 25, so
  // it holds p50 and p51, and p51 is the last one kept.
  EXPECT_EQ(got->posts[99].id, "p51");
  // This is 2024-05-01T10:00:05Z. The generated posts fall on full hours, so the value can't have
  // been taken from one of them.
  EXPECT_EQ(got->published_at, 1714557605u);
  EXPECT_EQ(got->dropped_images, 0u);
}

// Each case is a feed of one post, so the verdict on the feed is the verdict on that post. Several
// cases come in pairs around a limit, such as ids of 100 and 101 bytes.
TEST(ReadNewsFeed, SitePostRules) {
  const std::string cover = R"("https://kelo.example/img/a.png")";
  struct Case {
    const char* name;
    std::string post;
    const char* version;
    bool accepted;
  };
  const std::string t301(301, 't');
  // 303 characters once the JSON is parsed: two spaces, 300 letters and a line feed. It passes
  // because the length is measured after trimming.
  const std::string t300 = "  " + std::string(300, 't') + "\\n";
  // The cover rule depends on the version: version 1 takes an absent or null cover and refuses a
  // URL, while version 2 demands a URL on the site's own host. In the texts, a line separator
  // within a title is allowed but a line feed is not, and a fault in any language, such as the
  // German link, rejects the post.
  const Case cases[] = {
      {"plain v1", site_post("a-1"), "1", true},
      {"v1 null cover", site_post("a", date_of(0), "", "null"), "1", true},
      {"v1 with cover", site_post("a", date_of(0), "", cover), "1", false},
      {"v2 with cover", site_post("a", date_of(0), "", cover), "2", true},
      {"v2 null cover", site_post("a", date_of(0), "", "null"), "2", false},
      {"v2 no cover", site_post("a"), "2", false},
      {"cover on another host", site_post("a", date_of(0), "", R"("https://cdn.kelo.example/a.png")"), "2", false},
      {"id with capital", site_post("A-1"), "1", false},
      {"id with doubled hyphen", site_post("a--1"), "1", false},
      {"id with leading hyphen", site_post("-a"), "1", false},
      {"id of 100 bytes", site_post(std::string(100, 'a')), "1", true},
      {"id of 101 bytes", site_post(std::string(101, 'a')), "1", false},
      {"no en", site_post("a", date_of(0), "{\"de\":" + site_text() + "}"), "1", false},
      {"en untranslated", site_post("a", date_of(0), "{\"en\":" + site_text("T", "S", "https://kelo.example/", true) + "}"), "1", false},
      {"pt-br accepted", site_post("a", date_of(0), "{\"en\":" + site_text() + ",\"pt-br\":" + site_text() + "}"), "1", true},
      {"capital key", site_post("a", date_of(0), "{\"en\":" + site_text() + ",\"DE\":" + site_text() + "}"), "1", false},
      {"one-letter key", site_post("a", date_of(0), "{\"en\":" + site_text() + ",\"d\":" + site_text() + "}"), "1", false},
      {"key ending in hyphen", site_post("a", date_of(0), "{\"en\":" + site_text() + ",\"de-\":" + site_text() + "}"), "1", false},
      {"key with two hyphens", site_post("a", date_of(0), "{\"en\":" + site_text() + ",\"de-at-x\":" + site_text() + "}"), "1", false},
      {"title of 300 after trimming", site_post("a", date_of(0), "{\"en\":" + site_text(t300) + "}"), "1", true},
      {"title of 301", site_post("a", date_of(0), "{\"en\":" + site_text(t301) + "}"), "1", false},
      {"blank summary", site_post("a", date_of(0), "{\"en\":" + site_text("T", " \\t ") + "}"), "1", false},
      {"line separator inside title", site_post("a", date_of(0), "{\"en\":" + site_text("a\\u2028b") + "}"), "1", true},
      {"line feed inside title", site_post("a", date_of(0), "{\"en\":" + site_text("a\\nb") + "}"), "1", false},
      {"bidi override in summary", site_post("a", date_of(0), "{\"en\":" + site_text("T", "a\\u202Eb") + "}"), "1", false},
      {"link on another host",
       site_post("a", date_of(0), "{\"en\":" + site_text() + ",\"de\":" + site_text("T", "S", "https://www.kelo.example/") + "}"),
       "1", false},
      {"plain http link", site_post("a", date_of(0), "{\"en\":" + site_text("T", "S", "http://kelo.example/") + "}"), "1", false},
      {"bad date", site_post("a", "2024-05-01"), "1", false},
      {"missing untranslated",
       site_post("a", date_of(0), R"({"en":{"title":"T","summary":"S","url":"https://kelo.example/"}})"), "1", false},
  };
  for (const auto& c : cases) {
    auto got = read(NewsSource::Site, {c.post}, c.version);
    EXPECT_EQ(got.has_value(), c.accepted) << c.name;
    // The error can be read only when there is no value, so a case that was wrongly accepted is
    // reported by the check above and skipped here.
    if (!c.accepted && !got) {
      EXPECT_EQ(got.error(), FeedError::BadData) << c.name;
    }
  }
}

// The title starts with U+2028 and a space and ends with a space and a line feed, all of which are
// trimmed. The inner U+2028 becomes a space, giving "Big news".
TEST(ReadNewsFeed, SiteTextsAreTrimmedAndUnwrapped) {
  auto got = read(NewsSource::Site,
                  {site_post("a", date_of(0), "{\"en\":" + site_text("\\u2028 Big\\u2028news \\n", " Sum ") + "}")});
  ASSERT_TRUE(got.has_value());
  const FeedText& en = got->posts[0].texts.at("en");
  EXPECT_EQ(en.title, "Big news");
  EXPECT_EQ(en.summary, "Sum");
  EXPECT_EQ(en.url, "https://kelo.example/news/a");
  EXPECT_EQ(got->posts[0].source, NewsSource::Site);
}

// Steam titles are stricter than site titles: a line separator inside is refused, though one at
// the end is trimmed away first. Ids are 1 to 20 digits, and leading zeros are fine.
TEST(ReadNewsFeed, SteamPostRules) {
  const std::string image = R"("https://clan.akamai.steamstatic.com/images/1.png")";
  struct Case {
    const char* name;
    std::string post;
    const char* version;
    bool accepted;
    bool has_cover;
  };
  // Version 1 refuses the image key even when it is null; version 2 requires the key but lets it
  // be null. For links, the bare steampowered.com fails although its store subdomain passes, and a
  // host that merely ends in the same letters fails too.
  const Case cases[] = {
      {"plain v1", steam_post("1"), "1", true, false},
      {"leading zeros", steam_post("0012"), "1", true, false},
      {"20 digits", steam_post(std::string(20, '9')), "1", true, false},
      {"21 digits", steam_post(std::string(21, '9')), "1", false, false},
      {"letter in id", steam_post("12a"), "1", false, false},
      {"v1 null image", steam_post("1", date_of(0), "null"), "1", false, false},
      {"v2 null image", steam_post("1", date_of(0), "null"), "2", true, false},
      {"v2 no image key", steam_post("1"), "2", false, false},
      {"v2 image on the CDN", steam_post("1", date_of(0), image), "2", true, true},
      {"line separator inside title", steam_post("1", date_of(0), "", "a\\u2028b"), "1", false, false},
      {"line separator at the end of title", steam_post("1", date_of(0), "", "ab\\u2028"), "1", true, false},
      {"community link", steam_post("1", date_of(0), "", "T", "https://steamcommunity.com/games/221100/announcements/detail/1"), "1", true, false},
      {"bare store domain", steam_post("1", date_of(0), "", "T", "https://steampowered.com/x"), "1", false, false},
      {"look-alike host", steam_post("1", date_of(0), "", "T", "https://evilsteampowered.com/x"), "1", false, false},
      {"store asset host", steam_post("1", date_of(0), "", "T", "https://steamcdn-a.akamaihd.net/x"), "1", true, false},
  };
  for (const auto& c : cases) {
    auto got = read(NewsSource::Steam, {c.post}, c.version);
    // An assertion rather than an expectation, because the checks after the branch read the feed's
    // value and need it to exist.
    ASSERT_EQ(got.has_value(), c.accepted) << c.name;
    if (!got) {
      EXPECT_EQ(got.error(), FeedError::BadData) << c.name;
      continue;
    }
    EXPECT_EQ(got->posts[0].cover.has_value(), c.has_cover) << c.name;
    EXPECT_EQ(got->dropped_images, 0u) << c.name;
    EXPECT_EQ(got->posts[0].texts.size(), 1u);
    // Steam posts carry a single text, filed under "en" with an empty summary.
    EXPECT_EQ(got->posts[0].texts.at("en").summary, "");
  }
}

// A foreign picture is dropped and counted instead of failing the feed, unlike a site cover. The
// bare steamstatic.com counts as foreign, as does a string that is no URL, so three of four are
// lost.
TEST(ReadNewsFeed, SteamPicturesOffTheCdnAreDroppedAndCounted) {
  auto got = read(NewsSource::Steam,
                  {steam_post("1", date_of(1), R"("https://evil.example/a.png")"),
                   steam_post("2", date_of(2), R"("https://steamstatic.com/a.png")"),
                   steam_post("3", date_of(3), R"("not a url")"),
                   steam_post("4", date_of(4), R"("https://cdn.cloudflare.steamstatic.com/a.png")")},
                  "2");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->dropped_images, 3u);
  ASSERT_EQ(got->posts.size(), 4u);
  EXPECT_EQ(got->posts[0].id, "4");
  EXPECT_EQ(got->posts[0].cover, "https://cdn.cloudflare.steamstatic.com/a.png");
  // Sorting puts the newest first, so index 3 is post "1", whose picture was on a foreign host.
  EXPECT_FALSE(got->posts[3].cover.has_value());
}

TEST(ReadNewsFeed, DocumentLevelFaults) {
  // The two posts differ in date, so the repeated id alone is enough to refuse the document.
  EXPECT_EQ(read(NewsSource::Site, {site_post("a"), site_post("a", date_of(5))}).error(), FeedError::BadData);
  EXPECT_EQ(read(NewsSource::Steam, {steam_post("7"), steam_post("7")}).error(), FeedError::BadData);
  EXPECT_EQ(read(NewsSource::Site, {site_post("a")}, "3").error(), FeedError::NewerVersion);
  EXPECT_EQ(read(NewsSource::Site, {site_post("a")}, "0").error(), FeedError::BadData);
  // A site document is not a Steam document.
  auto site_doc = make_envelope(make_header("news", "1", news_data({})));
  // The same envelope is valid for the site a few lines on, which shows that the schema name
  // causes this error.
  EXPECT_EQ(read_news_feed(NewsSource::Steam, site_doc, feed_key().public_text).error(), FeedError::WrongSchema);
  auto empty = read_news_feed(NewsSource::Site, site_doc, feed_key().public_text);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->posts.empty());
  auto no_news = make_envelope(make_header("news", "1", "{}"));
  EXPECT_EQ(read_news_feed(NewsSource::Site, no_news, feed_key().public_text).error(), FeedError::BadData);
}

// A language falls back to English when its text is absent, like German, or marked untranslated,
// like Ukrainian. The link follows the same choice as the title.
TEST(NewsPostTextRef, FallbackRules) {
  auto site = read(NewsSource::Site,
                   {site_post("a", date_of(0),
                              "{\"en\":" + site_text("EN", "S", "https://kelo.example/en") +
                                  ",\"ru\":" + site_text("RU", "S", "https://kelo.example/ru") +
                                  ",\"uk\":" + site_text("UK", "S", "https://kelo.example/uk", true) + "}")});
  ASSERT_TRUE(site.has_value());
  const FeedPost& post = site->posts[0];
  struct Case {
    Language language;
    const char* title;
    bool fallback;
  };
  const Case cases[] = {{Language::En, "EN", false}, {Language::Ru, "RU", false}, {Language::Uk, "EN", true},
                        {Language::De, "EN", true}};
  for (const auto& c : cases) {
    const auto ref = news_post_text_ref(post, c.language);
    EXPECT_EQ(ref.text->title, c.title) << language_code(c.language);
    EXPECT_EQ(ref.fallback, c.fallback) << language_code(c.language);
  }
  EXPECT_EQ(news_post_link(post, Language::Ru), "https://kelo.example/ru");
  EXPECT_EQ(news_post_link(post, Language::Pl), "https://kelo.example/en");

  auto steam = read(NewsSource::Steam, {steam_post("1")});
  ASSERT_TRUE(steam.has_value());
  const auto ref = news_post_text_ref(steam->posts[0], Language::De);
  EXPECT_EQ(ref.text->title, "Update");
  // A Steam post has no other language to offer, so showing its one text to a German reader does
  // not count as a fallback.
  EXPECT_FALSE(ref.fallback);
}

TEST(NewsTextHelpers, LanguageKeysAndTextRule) {
  // A key is two or three lower-case letters, optionally followed by a hyphen and one longer part
  // that may contain digits. A one-character or nine-character second part is refused below.
  for (const char* good : {"en", "deu", "pt-br", "zh-hant", "sr-latn123"}) EXPECT_TRUE(is_language_key(good)) << good;
  for (const char* bad : {"e", "engl", "EN", "pt-", "pt-b", "pt-abcdefghi", "pt-br-x", "-br", "e1"}) {
    EXPECT_FALSE(is_language_key(bad)) << bad;
  }
  // The separators and spaces around "ok" are trimmed before counting, so two characters meet the
  // limit of 2.
  EXPECT_TRUE(check_news_text("\xE2\x80\xA8 ok \xE2\x80\xA9", 2));
  EXPECT_FALSE(check_news_text("ok!", 2));
  // The literal is split before "b" because a hex escape takes every hex digit that follows, and
  // \x85b would be read as one escape.
  EXPECT_FALSE(check_news_text("a\xC2\x85" "b", 10));  // U+0085 inside
  EXPECT_FALSE(check_news_text("a\xD8\x9C" "b", 10));  // U+061C
  EXPECT_TRUE(check_news_text("\xD0\x96\xD0\x96", 2));  // characters, not bytes
  EXPECT_EQ(unwrap_line_separators("a\xE2\x80\xA8" "b\xE2\x80\xA9" "c"), "a b c");
}

}  // namespace
}  // namespace kelo
