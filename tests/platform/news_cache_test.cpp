/*
 * Checks the news cache on disk: one document per source, the read marks and the cover images, all
 * below state/news in the data folder. Most tests go through only one side of the interface and
 * look at the raw files on the other, so that file names, layout and limits are pinned down and
 * not just the round trip. The fixture merely points a Platform at a temporary folder, whereas the
 * test of the log line starts a real one. Several tests also check that the data folder was never
 * created, so nothing may create it beforehand.
 */
#include "platform/news_cache.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_injection.hpp"
#include "platform/platform.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Accepted names: a stem, a dash and sixteen hex digits. In byte order they sort as cover_b,
// cover_c, cover_a, which matters where a sorted listing is compared.
const std::string cover_a = "post-1-0123456789abcdef";
const std::string cover_b = "42-fedcba9876543210";
const std::string cover_c = "old-0000000000000000";

struct NewsCache : ::testing::Test {
  TempDir dir;
  Platform p;
  // Only the path is set; the folder itself does not exist until something is saved.
  NewsCache() { p.data_dir = dir / "data"; }
  fs::path news() const { return dir / "data" / "state" / "news"; }
  fs::path covers() const { return news() / "covers"; }
  // Sorted because directory iteration has no fixed order. It lists folders too, and throws if the
  // covers folder does not exist.
  std::vector<std::string> cover_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(covers())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(NewsCache, NothingCachedYet) {
  for (auto source : {NewsSource::Site, NewsSource::Steam}) {
    auto doc = load_news_document(p, source);
    // Two levels: the outer result says that loading did not fail, the inner one that there is no
    // document.
    ASSERT_TRUE(doc);
    EXPECT_FALSE(*doc);
    // Saving no document means deleting it, and deleting what is not there succeeds.
    EXPECT_TRUE(save_news_document(p, source, std::nullopt));
  }
  EXPECT_EQ(load_read_state(p), ReadState{});
  EXPECT_FALSE(has_cover(p, cover_a));
  EXPECT_FALSE(load_cover(p, cover_a));
  EXPECT_TRUE(prune_covers(p, {}));
  // None of the calls above may create a folder, not even the save and the prune.
  EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST_F(NewsCache, DocumentsAreStoredPerSourceAndReadWithALimit) {
  ASSERT_TRUE(save_news_document(p, NewsSource::Site, std::string("site")));
  ASSERT_TRUE(save_news_document(p, NewsSource::Steam, std::string("steam")));
  EXPECT_EQ(read_file(news() / "news.json"), "site");
  EXPECT_EQ(read_file(news() / "steam-news.json"), "steam");

  // Written directly, so that only the limit on reading is at work.
  write_file(news() / "news.json", std::string(news_document_read_limit, 'x'));
  auto exact = load_news_document(p, NewsSource::Site);
  ASSERT_TRUE(exact && *exact);
  EXPECT_EQ((*exact)->size(), news_document_read_limit);
  write_file(news() / "news.json", std::string(news_document_read_limit + 10, 'x'));
  auto longer = load_news_document(p, NewsSource::Site);
  ASSERT_TRUE(longer && *longer);
  // One byte past the limit is kept, which sets an overlong document apart from one of exactly the
  // limit without reading all of it.
  EXPECT_EQ((*longer)->size(), news_document_read_limit + 1);

  ASSERT_TRUE(save_news_document(p, NewsSource::Steam, std::nullopt));
  EXPECT_FALSE(fs::exists(news() / "steam-news.json"));
}

TEST_F(NewsCache, ReadMarksLayout) {
  ASSERT_TRUE(save_read_state(p, ReadState{}));
  EXPECT_EQ(read_file(news() / "read.json"), "{\n  \"seen_feeds\": [],\n  \"read\": []\n}\n");
  ReadState s;
  s.seen_feeds = {NewsSource::Steam, NewsSource::Site};
  // Given out of order on purpose: the file must list both arrays sorted, so equal marks give
  // equal bytes.
  s.read = {"steam:9", "site:b", "site:a"};
  ASSERT_TRUE(save_read_state(p, s));
  EXPECT_EQ(read_file(news() / "read.json"),
            "{\n  \"seen_feeds\": [\n    \"SITE\",\n    \"STEAM\"\n  ],\n"
            "  \"read\": [\n    \"site:a\",\n    \"site:b\",\n    \"steam:9\"\n  ]\n}\n");
  EXPECT_EQ(load_read_state(p), s);
}

TEST_F(NewsCache, ReadMarksReading) {
  fs::create_directories(news());
  ReadState both;
  both.seen_feeds = {NewsSource::Steam};
  both.read = {"site:1"};
  // Repeated values collapse, unknown keys are ignored and missing keys mean empty. Everything
  // else is all or nothing: one unknown feed, a number among the strings, a null list or a
  // repeated key voids the valid marks beside it as well.
  const struct {
    const char* text;
    ReadState expected;
  } cases[] = {
      {"{}", ReadState{}},
      {"{\"read\": [\"site:1\", \"site:1\"], \"x\": null, \"seen_feeds\": [\"STEAM\", \"STEAM\"]}\n", both},
      {"{\"seen_feeds\": [\"SITE\", \"RSS\"], \"read\": [\"site:1\"]}", ReadState{}},
      {"{\"seen_feeds\": [\"STEAM\"], \"read\": [\"site:1\", 2]}", ReadState{}},
      {"{\"seen_feeds\": [\"STEAM\"], \"seen_feeds\": [\"STEAM\"]}", ReadState{}},
      {"{\"seen_feeds\": null, \"read\": [\"site:1\"]}", ReadState{}},
      {"{\"seen_feeds\": [{\"STEAM\": null}]}", ReadState{}},
      {"[[\"STEAM\"], [\"site:1\"]]", ReadState{}},
      {"", ReadState{}},
  };
  for (const auto& c : cases) {
    // Written anew for each case, so that what loading does to a bad file cannot reach the next
    // one.
    write_file(news() / "read.json", c.text);
    EXPECT_EQ(load_read_state(p), c.expected) << c.text;
  }
}

// Read marks that do not read are kept aside with one line rather than replaced unseen by the next
// save; the launcher goes on as with no marks.
TEST(NewsReadMarks, MarksThatDoNotReadAreKeptAsideWithOneLine) {
  const struct {
    const char* name;
    const char* text;
    bool read_fails;
    // Columns count from 1: in the first text column 35 is the digit 1 itself, in the truncated
    // one column 19 is the last character.
    const char* reason;
  } cases[] = {
      {"not a record", "{\"seen_feeds\": [\"SITE\"], \"read\": [1]}", false,
       "invalid type: integer `1`, expected a string at line 1 column 35"},
      {"truncated", "{\"seen_feeds\": [\"SI", false, "EOF while parsing a string at line 1 column 19"},
      {"cannot be read", "{\"seen_feeds\": [\"SITE\"], \"read\": [\"site:1\"]}", true, "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "state" / "news" / "read.json";
    fs::create_directories(file.parent_path());
    write_file(file, c.text);
    {
      // The inner block ends the platform and the fault before the files are checked, so the
      // test's own reads are not affected.
      auto p = start_platform(dir.path());
      ASSERT_TRUE(p);
      std::optional<testing::InjectFault> inject;
      // Set up only after the platform has started, so that the fault meets the loading of the
      // marks and not the start.
      if (c.read_fails) inject.emplace(testing::Fault{testing::Step::Read, 0, "", EIO});
      EXPECT_EQ(load_read_state(*p), ReadState{});
    }
    EXPECT_FALSE(fs::exists(file));
    // The bytes survive even where reading failed, so the copy kept aside cannot depend on the
    // text having been read.
    EXPECT_EQ(read_file(dir / "state" / "news" / "read.json.bad"), c.text);
    const std::string log = read_file(dir / "logs" / "launcher.log");
    // Exactly one line in the whole log, so starting the platform adds none of its own.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(std::string(" news: read marks unusable (") + c.reason +
                       "), kept as state/news/read.json.bad, starting without them\n"),
              std::string::npos)
        << log;
  }
}

TEST_F(NewsCache, CoversUpToTheSizeLimit) {
  ASSERT_TRUE(save_cover(p, cover_a, std::string(cover_size_limit, 'i')));
  EXPECT_TRUE(has_cover(p, cover_a));
  auto loaded = load_cover(p, cover_a);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), cover_size_limit);

  // Placed directly in the folder; one byte over the limit makes it count as absent for both
  // calls.
  write_file(covers() / cover_b, std::string(cover_size_limit + 1, 'i'));
  EXPECT_FALSE(has_cover(p, cover_b));
  EXPECT_FALSE(load_cover(p, cover_b));
}

TEST_F(NewsCache, RefusedCoverNamesTouchNothing) {
  // In turn: a capital letter, a dot, a slash, no dash with digits, and a step up to the parent
  // folder.
  for (const std::string name : {"Post-0123456789abcdef", "a.b-0123456789abcdef", "a/b-0123456789abcdef",
                                 "post", "../0123456789abcdef"}) {
    auto r = save_cover(p, name, "img");
    ASSERT_FALSE(r) << name;
    // Only saving reports the bad name; loading and asking answer as for a cover that is not
    // there.
    EXPECT_EQ(r.error().text, "bad cover key");
    EXPECT_FALSE(load_cover(p, name));
    EXPECT_FALSE(has_cover(p, name));
  }
  EXPECT_FALSE(fs::exists(dir / "data"));
}

// A link in the cache is never opened: its target could be any file of the user.
TEST_F(NewsCache, SymbolicLinksAreNotCovers) {
  write_file(dir / "secret", "private");
  fs::create_directories(covers());
  // The link bears a valid cover name and its target is small, so only its being a link can rule
  // it out.
  fs::create_symlink(dir / "secret", covers() / cover_a);
  EXPECT_FALSE(load_cover(p, cover_a));
  EXPECT_FALSE(has_cover(p, cover_a));
  // A fresh download replaces the link, not its target.
  ASSERT_TRUE(save_cover(p, cover_a, "img"));
  EXPECT_EQ(load_cover(p, cover_a), "img");
  EXPECT_EQ(read_file(dir / "secret"), "private");
}

TEST_F(NewsCache, PruneKeepsOnlyTheNamedCovers) {
  for (const auto& n : {cover_a, cover_b, cover_c}) ASSERT_TRUE(save_cover(p, n, "img"));
  // A partial file left by an interrupted save matches no kept name and goes with the rest.
  write_file(covers() / (cover_c + ".123.4.tmp"), "partial");
  ASSERT_TRUE(prune_covers(p, {cover_a, cover_b}));
  EXPECT_EQ(cover_files(), (std::vector<std::string>{cover_b, cover_a}));
  ASSERT_TRUE(prune_covers(p, {}));
  // The folder itself stays, otherwise listing it would throw.
  EXPECT_TRUE(cover_files().empty());
}

TEST_F(NewsCache, PruneGoesOnPastAnEntryItCannotRemove) {
  for (const auto& n : {cover_a, cover_b, cover_c}) ASSERT_TRUE(save_cover(p, n, "img"));
  fs::create_directories(covers() / "subdir");
  auto r = prune_covers(p, {cover_a});
  ASSERT_FALSE(r);
  // A folder cannot be unlinked, hence EISDIR. The error is returned only after the other entries
  // were handled: cover_b and cover_c are gone although one entry failed.
  EXPECT_EQ(r.error().os_code, EISDIR);
  EXPECT_EQ(cover_files(), (std::vector<std::string>{cover_a, "subdir"}));

  ASSERT_TRUE(save_cover(p, cover_b, "img"));
  ASSERT_TRUE(save_cover(p, cover_c, "img"));
  {
    testing::InjectFault inject({testing::Step::Unlink, 0, "covers/", EBUSY});
    // Naming "subdir" as kept rules out EISDIR, so EBUSY can only come from the injected fault.
    auto busy = prune_covers(p, {cover_a, "subdir"});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().os_code, EBUSY);
  }
  // Left are cover_a, "subdir" and either cover_b or cover_c. Which of the two depends on the
  // directory order, so only the count is checked.
  EXPECT_EQ(cover_files().size(), 3u);  // one of the two could not go, the other did
}

}  // namespace
}  // namespace kelo
