// The server list built from the cached catalog, the built-in list and servers.json, applied to
// the coordinator's state on every tick; and the storing of a verified passport's revision.
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/catalog.hpp"
#include "core/json_write.hpp"
#include "platform/revisions_file.hpp"
#include "platform/signed_file.hpp"
#include "runtime/server_list_apply.hpp"
#include "tests/platform/fault_injection.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/catalog_documents.hpp"
#include "tests/support/signing.hpp"

namespace kelo {
namespace {

using testing::CoordinatorHarness;
using testing::cache_catalog;
using testing::catalog_json;
using testing::catalog_key;
using testing::catalog_server;
using testing::CatalogText;
using testing::now;
using testing::other_key;
using testing::read_file;
using testing::write_file;

// Gives one entry for servers.json or the built-in list; doubled braces are fmt's escape for a
// single one. For "own" it yields the name "Own own", the host own.own.example, port 2402 and, by
// default, a minimum revision of 0.
std::string user_server(const std::string& id, std::uint64_t min_revision = 0) {
  return fmt::format(R"({{"id": "{0}", "name": "Own {0}", "host": "{0}.own.example", "port": 2402,)"
                     R"( "min_passport_revision": {1}}})",
                     id, min_revision);
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found 2
// times in "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct ServerListTest : ::testing::Test {
  CoordinatorHarness h;
  ServerListTest() {
    h.wall_seconds = now;
    h.config.catalog_keys = {other_key().public_text, catalog_key().public_text};
  }
  // Copies the ids out on the strand, since the state belongs to the coordinator's tasks and must
  // not be read from the test's thread. The list's order is kept, so comparisons check the order
  // too.
  std::vector<std::string> ids(Coordinator& c) {
    return testing::on_strand(c, [](CoordinatorState& s) {
      std::vector<std::string> out;
      for (const auto& server : s.servers) out.push_back(server.id);
      return out;
    });
  }
  std::string log() { return h.wait_for_log("\n"); }
  // A table row's own harness: the fixture's clock and keys, the row's built-in list.
  void set_up_row(CoordinatorHarness& run, std::string builtin) const {
    run.wall_seconds = now;
    run.config.catalog_keys = h.config.catalog_keys;
    run.config.builtin_servers = std::move(builtin);
  }
};

// States of catalog.json in a row's directory: absent, accepted, past its time, signed with a key
// outside the configured ones, or a directory in the file's place.
enum class CachedCatalog { None, Valid, Expired, Stranger, Unreadable };

// builtin and user are bare pointers, some of them into strings of the test, so those strings must
// outlive the table. An empty error does not mean that no error is expected in the unreadable row,
// where the check goes by code instead.
struct PrecedenceCase {
  const char* name;
  CachedCatalog catalog;
  const char* builtin;
  const char* user;  // servers.json, nullptr for none
  std::vector<std::string> ids;
  std::optional<ConfigError> error;
  std::optional<DocumentErrorCode> problem;
};

TEST_F(ServerListTest, SourcesTakePrecedenceAsTheTableSays) {
  const std::string own = fmt::format(R"({{"servers": [{}]}})", user_server("own"));
  const std::string builtin = fmt::format("[{}]\n", user_server("built"));
  // A usable catalog replaces the built-in list, and the user's servers are added behind it. A
  // catalog that is there but rejected does not fall back to the built-in list: the result is
  // empty, the user's own server included. With both lists broken, the built-in one is reported.
  const std::vector<PrecedenceCase> cases = {
      {"nothing at all", CachedCatalog::None, "[]\n", nullptr, {}, ConfigError::no_servers(), std::nullopt},
      {"built-in merged with the user's", CachedCatalog::None, builtin.c_str(), own.c_str(), {"built", "own"},
       std::nullopt, std::nullopt},
      {"catalog instead of the built-in list", CachedCatalog::Valid, builtin.c_str(), own.c_str(), {"alpha", "own"},
       std::nullopt, std::nullopt},
      {"expired catalog empties the list", CachedCatalog::Expired, builtin.c_str(), own.c_str(), {},
       ConfigError::catalog_rejected(DocumentError::expired()), DocumentErrorCode::Expired},
      {"catalog of an unknown key", CachedCatalog::Stranger, builtin.c_str(), own.c_str(), {},
       ConfigError::catalog_rejected(DocumentError::signature_mismatch()), DocumentErrorCode::SignatureMismatch},
      {"unreadable catalog", CachedCatalog::Unreadable, builtin.c_str(), own.c_str(), {}, std::nullopt,
       DocumentErrorCode::Unreadable},
      {"broken servers.json", CachedCatalog::Valid, "[]\n", "{", {},
       ConfigError::invalid("servers.json", "EOF while parsing an object at line 1 column 1"), std::nullopt},
      {"broken built-in list wins over servers.json", CachedCatalog::None, "[", "{", {},
       ConfigError::invalid("servers.json (built-in)", "EOF while parsing a list at line 1 column 1"), std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    CoordinatorHarness run;
    set_up_row(run, k.builtin);
    const auto dir = run.dir.path();
    switch (k.catalog) {
      case CachedCatalog::None: break;
      case CachedCatalog::Valid: cache_catalog(dir, catalog_json({})); break;
      // A catalog whose expires_at equals the clock already counts as expired: the limit itself is
      // outside the valid time.
      case CachedCatalog::Expired: cache_catalog(dir, catalog_json({.expires_at = now})); break;
      case CachedCatalog::Stranger:
        cache_catalog(dir, catalog_json({}), testing::make_p256_key(run.dir.path()));
        break;
      // A directory of that name exists but cannot be read as a file. This must differ from an
      // absent catalog: absent leads to the built-in list, unreadable is a rejection.
      case CachedCatalog::Unreadable: std::filesystem::create_directories(dir / "catalog.json"); break;
    }
    if (k.user) write_file(dir / "servers.json", k.user);
    auto c = run.start();
    EXPECT_EQ(ids(*c), k.ids);
    testing::on_strand(c, [&](CoordinatorState& s) {
      // For the unreadable row only the codes are compared, and for a broken JSON file the code
      // and the file name, not the parser's text. The remaining rows compare the whole optional,
      // so a row without an error also checks that none is set.
      if (k.catalog == CachedCatalog::Unreadable) {
        ASSERT_TRUE(s.config_error);
        EXPECT_EQ(s.config_error->code, ConfigErrorCode::CatalogRejected);
        EXPECT_EQ(s.config_error->error.code, DocumentErrorCode::Unreadable);
      } else if (k.error && k.error->code == ConfigErrorCode::Invalid) {
        ASSERT_TRUE(s.config_error);
        EXPECT_EQ(s.config_error->code, ConfigErrorCode::Invalid);
        EXPECT_EQ(s.config_error->file, k.error->file);
      } else {
        EXPECT_EQ(s.config_error, k.error);
      }
      EXPECT_EQ(s.catalog.problem ? std::optional(s.catalog.problem->code) : std::nullopt, k.problem);
      if (k.problem) {
        EXPECT_FALSE(s.catalog.showcase_key);
        EXPECT_FALSE(s.catalog.min_version);
      }
    });
  }
}

// An entry that fails its check is named by its file and its number there, as the page and the
// log receive it: an id alone does not say where to look, and may itself be what is wrong.
TEST_F(ServerListTest, AnEntryThatFailsItsCheckNamesItsFileAndItsNumberThere) {
  const std::string own = user_server("own");
  // Each row gives one problem in two forms, as JSON in shown and as log text in logged. Numbers
  // count from 1 within the entry's own file: behind the catalog's server, the user's first entry
  // is still entry 1. In the third row "own" stands twice, yet the port of entry 3 is what gets
  // reported. The last row needs the ~ delimiter because its text contains a parenthesis followed
  // by a quote, which would end a plain raw string.
  const struct {
    const char* name;
    bool catalog;
    std::string builtin;
    std::string user;
    const char* shown;
    const char* logged;
  } cases[] = {
      {"an id with a space, second in servers.json", false, "[]\n",
       fmt::format(R"({{"servers": [{}, {{"id": "a b", "name": "A", "host": "h", "port": 1}}]}})", own),
       R"({"code":"BAD_ID","id":"a b","file":"servers.json","entry":2})",
       R"(BadId { id: "a b", file: "servers.json", entry: 2 })"},
      {"an empty name after the catalog's servers", true, "[]\n",
       R"({"servers": [{"id": "own", "name": "", "host": "h", "port": 1}]})",
       R"({"code":"BAD_TEXT","field":"own.name","file":"servers.json","entry":1})",
       R"(BadText { field: "own.name", file: "servers.json", entry: 1 })"},
      {"a port of 0 in the third entry", false, "[]\n",
       fmt::format(R"({{"servers": [{0}, {0}, {{"id": "x", "name": "X", "host": "h", "port": 0}}]}})", own),
       R"({"code":"BAD_PORT","id":"x","file":"servers.json","entry":3})",
       R"(BadPort { id: "x", file: "servers.json", entry: 3 })"},
      {"the built-in list is checked first", false,
       R"([{"id": "built", "name": "B", "host": "a:b", "port": 1}])",
       R"({"servers": [{"id": "a b", "name": "A", "host": "h", "port": 1}]})",
       R"~({"code":"BAD_HOST","id":"built","file":"servers.json (built-in)","entry":1})~",
       R"~(BadHost { id: "built", file: "servers.json (built-in)", entry: 1 })~"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    CoordinatorHarness run;
    set_up_row(run, k.builtin);
    if (k.catalog) cache_catalog(run.dir.path(), catalog_json({}));
    write_file(run.dir / "servers.json", k.user);
    auto c = run.start();
    // One bad entry empties the whole list; the valid entries before it are not shown either.
    EXPECT_TRUE(ids(*c).empty());
    const auto shown = testing::on_strand(c, [](CoordinatorState& s) { return s.config_error; });
    ASSERT_TRUE(shown);
    json::Out out = *shown;
    EXPECT_EQ(json::to_compact_text(out), k.shown);
    const std::string text = run.wait_for_log("server list problem");
    EXPECT_EQ(count_of(text, fmt::format("server list problem: {}\n", k.logged)), 1u) << text;
  }
}

TEST_F(ServerListTest, AnExpiredCatalogDropsItsSideValuesAndLogsItsProblemOnce) {
  cache_catalog(h.dir.path(), catalog_json({.extra = R"("min_launcher_version": "0.2.0", )"}));
  write_file(h.dir / "servers.json", fmt::format(R"({{"servers": [{}]}})", user_server("own")));
  auto c = h.start();
  EXPECT_EQ(ids(*c), (std::vector<std::string>{"alpha", "own"}));
  EXPECT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.catalog.min_version; }), "0.2.0");
  // The catalog runs out while the launcher runs: the next tick empties the list.
  h.wall_seconds = now + 3600;
  // The first of these ticks sees the expiry and the next two find nothing new. The counts below
  // hold only if a tick logs a change of state and not the state itself.
  for (int tick = 0; tick < 3; ++tick) testing::in_strand(c, [&] { return apply_server_list(*c); });
  EXPECT_TRUE(ids(*c).empty());
  testing::on_strand(c, [](CoordinatorState& s) {
    EXPECT_EQ(s.catalog.problem, DocumentError::expired());
    EXPECT_FALSE(s.catalog.min_version);
  });
  const std::string text = h.wait_for_log("Expired");
  EXPECT_EQ(count_of(text, "server list problem: CatalogRejected { error: Expired }\n"), 1u) << text;
  EXPECT_EQ(count_of(text, "catalog: launcher 0.2.0 or newer required\n"), 1u) << text;
  EXPECT_EQ(count_of(text, "servers: alpha, own\n"), 1u) << text;
  EXPECT_EQ(count_of(text, "servers: \n"), 1u) << text;
}

TEST_F(ServerListTest, ProblemsAreLoggedOnlyWhenTheyChange) {
  auto c = h.start();
  // start() has already applied the list once and found no servers, so these four ticks repeat a
  // known problem.
  for (int tick = 0; tick < 4; ++tick) testing::in_strand(c, [&] { return apply_server_list(*c); });
  // Going from one problem to another logs the new one; the line about the fix comes only once the
  // list is usable again.
  write_file(h.dir / "servers.json", "{");
  for (int tick = 0; tick < 3; ++tick) testing::in_strand(c, [&] { return apply_server_list(*c); });
  write_file(h.dir / "servers.json", fmt::format(R"({{"servers": [{}]}})", user_server("own")));
  for (int tick = 0; tick < 3; ++tick) testing::in_strand(c, [&] { return apply_server_list(*c); });
  // The list's line is written after the fix's: waiting for it finds both in the file.
  const std::string text = h.wait_for_log("servers: own\n");
  EXPECT_EQ(count_of(text, "server list problem: NoServers\n"), 1u) << text;
  EXPECT_EQ(count_of(text, "server list problem: Invalid { file: \"servers.json\""), 1u) << text;
  EXPECT_EQ(count_of(text, "server list fixed\n"), 1u) << text;
  EXPECT_EQ(count_of(text, "servers: own\n"), 1u) << text;
}

TEST_F(ServerListTest, CatalogRevisionsAreRecordedOnlyWhenTheyMoveForward) {
  std::filesystem::create_directories(h.dir / "state");
  // A marker member the reader ignores: it survives only while the file is not rewritten.
  write_file(h.dir / "state" / "revisions.json", R"({"catalog": 10, "marker": 1})");
  // The same revision as the stored one is accepted but not written again, as the surviving marker
  // shows. Only a higher number moves the record: 9 is refused against 10, and 11 replaces it.
  cache_catalog(h.dir.path(), catalog_json({.revision = 10}));
  auto c = h.start();
  EXPECT_EQ(ids(*c), (std::vector<std::string>{"alpha"}));
  EXPECT_NE(read_file(h.dir / "state" / "revisions.json").find("marker"), std::string::npos);

  cache_catalog(h.dir.path(), catalog_json({.revision = 9}));
  testing::in_strand(c, [&] { return apply_server_list(*c); });
  EXPECT_TRUE(ids(*c).empty());
  // rollback takes the stored revision first and the offered one second.
  EXPECT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.catalog.problem; }), DocumentError::rollback(10, 9));
  EXPECT_NE(read_file(h.dir / "state" / "revisions.json").find("marker"), std::string::npos);

  cache_catalog(h.dir.path(), catalog_json({.revision = 11}));
  testing::in_strand(c, [&] { return apply_server_list(*c); });
  EXPECT_EQ(ids(*c), (std::vector<std::string>{"alpha"}));
  auto stored = load_revisions(*c->platform);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->catalog, 11u);
  EXPECT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.revisions.catalog; }), 11u);
}

// A passport store whose step outlived its time limit may write the file after the revisions a
// catalog write starts from were read, and the other way round: each write keeps what the file
// holds by then.
TEST_F(ServerListTest, EachRevisionWriteKeepsWhatAnotherWriterRecordedMeanwhile) {
  std::filesystem::create_directories(h.dir / "state");
  write_file(h.dir / "state" / "revisions.json", R"({"catalog": 10})");
  cache_catalog(h.dir.path(), catalog_json({.revision = 10}));
  auto c = h.start();

  // A late passport store, then a newer catalog.
  write_file(h.dir / "state" / "revisions.json", R"({"catalog": 10, "passports": {"alpha": 5}})");
  cache_catalog(h.dir.path(), catalog_json({.revision = 11}));
  // The coordinator read the file when it held only catalog 10, so its memory knows no passports.
  // Writing that memory back with 11 would erase alpha's 5; the write has to start from the file
  // as it is now.
  testing::in_strand(c, [&] { return apply_server_list(*c); });
  auto stored = load_revisions(*c->platform);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->catalog, 11u);
  EXPECT_EQ(stored->passports, (std::map<std::string, std::uint64_t>{{"alpha", 5}}));
  EXPECT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.revisions; }), *stored);

  // A late catalog record and passport of another server, then a passport accepted.
  write_file(h.dir / "state" / "revisions.json", R"({"catalog": 12, "passports": {"alpha": 5, "beta": 2}})");
  // In order: server, passport key, pointer address, the listed minimum 0, the new revision 7 and
  // no document. Only alpha's record may change: catalog 12 is higher than the 11 in memory and
  // must stay, as must beta's 2.
  PassportAcceptance request{"alpha", catalog_key().public_text, "https://cdn.example.org/alpha/pointer.json", 0, 7,
                             std::nullopt};
  ASSERT_TRUE(testing::in_strand(c, [&] { return accept_passport_revision(*c, request); }));
  stored = load_revisions(*c->platform);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->catalog, 12u);
  EXPECT_EQ(stored->passports, (std::map<std::string, std::uint64_t>{{"alpha", 7}, {"beta", 2}}));
  EXPECT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.revisions; }), *stored);
}

// A damaged revisions file protects nothing that a missing one would: the catalog is taken as with
// no file, and the damaged one is kept aside.
TEST_F(ServerListTest, ADamagedRevisionsFileIsKeptAsideAndTheCachedCatalogShown) {
  std::filesystem::create_directories(h.dir / "state");
  // The JSON breaks off inside a name, so it does not parse and the 4 in it counts for nothing.
  // Revision 5 is above 4 anyway; what the test shows is that the damage does not block the
  // catalog.
  write_file(h.dir / "state" / "revisions.json", "{\"catalog\": 4, \"passpo");
  cache_catalog(h.dir.path(), catalog_json({.revision = 5}));
  auto c = h.start();
  EXPECT_EQ(ids(*c), (std::vector<std::string>{"alpha"}));
  testing::on_strand(c, [](CoordinatorState& s) {
    EXPECT_FALSE(s.catalog.problem);
    EXPECT_FALSE(s.config_error);
    EXPECT_EQ(s.revisions.catalog, 5u);
  });
  // The damaged bytes are kept unchanged under the .bad name, while the original name gets a new
  // file that holds revision 5.
  EXPECT_EQ(read_file(h.dir / "state" / "revisions.json.bad"), "{\"catalog\": 4, \"passpo");
  auto stored = load_revisions(*c->platform);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->catalog, 5u);
  const std::string text = h.wait_for_log("servers: ");
  EXPECT_EQ(count_of(text, "revisions.json.bad"), 1u) << text;
  EXPECT_EQ(count_of(text, " revisions: state/revisions.json unusable ("), 1u) << text;
  EXPECT_EQ(count_of(text, "server list problem"), 0u) << text;
}

// A file that cannot be read may hold a higher revision: every catalog stays refused, and the
// notice and the log name the file.
TEST(ServerListRevisions, AnUnreadableRevisionsFileRejectsEveryCatalogAndIsNamed) {
  // The fault is declared before the harness, so it is in force at the coordinator's first open
  // and until the harness is gone. EACCES is number 13 on Linux, which is where the "os error 13"
  // in the expected detail comes from.
  testing::InjectFault inject({testing::Step::Open, 0, "revisions.json", EACCES});
  CoordinatorHarness run;
  run.wall_seconds = now;
  run.config.catalog_keys = {catalog_key().public_text};
  std::filesystem::create_directories(run.dir / "state");
  write_file(run.dir / "state" / "revisions.json", "{\"catalog\": 4}\n");
  cache_catalog(run.dir.path(), catalog_json({.revision = 5}));
  auto c = run.start();
  const std::string detail = "state/revisions.json: Permission denied (os error 13)";
  testing::on_strand(c, [&](CoordinatorState& s) {
    EXPECT_TRUE(s.servers.empty());
    EXPECT_EQ(s.catalog.problem, DocumentError::state_unavailable(detail));
    EXPECT_EQ(s.config_error, ConfigError::catalog_rejected(DocumentError::state_unavailable(detail)));
  });
  // Unlike a damaged file, an unreadable one is neither rewritten nor set aside: its contents may
  // be sound, and replacing it would lose the stored revision.
  EXPECT_EQ(read_file(run.dir / "state" / "revisions.json"), "{\"catalog\": 4}\n");
  EXPECT_FALSE(std::filesystem::exists(run.dir / "state" / "revisions.json.bad"));
  const std::string line = "revisions: not read, no catalog or passport can be accepted: " + detail;
  EXPECT_NE(run.wait_for_log(line).find(line), std::string::npos);
  c.reset();
}

TEST_F(ServerListTest, UserEntriesNeverLoosenTheCatalogsPassportSettings) {
  cache_catalog(h.dir.path(), catalog_json({.servers = {catalog_server("alpha", 5), catalog_server("beta")}}));
  // alpha is in both lists, with minimum 5 in the catalog and 2 in the user's file. The two merge
  // into one entry at the catalog's place: the host comes from the user, while passport address,
  // key and minimum 5 stay the catalog's.
  write_file(h.dir / "servers.json",
             fmt::format(R"({{"servers": [{}, {}]}})", user_server("alpha", 2), user_server("own")));
  auto c = h.start();
  testing::on_strand(c, [](CoordinatorState& s) {
    ASSERT_EQ(s.servers.size(), 3u);
    const Server& alpha = s.servers[0];
    EXPECT_EQ(alpha.id, "alpha");
    EXPECT_EQ(alpha.host, "alpha.own.example");  // the player's address stands
    EXPECT_EQ(alpha.passport_url, "https://cdn.example.org/alpha/pointer.json");
    EXPECT_EQ(alpha.passport_key, catalog_key().public_text);
    EXPECT_EQ(alpha.min_passport_revision, 5u);
    EXPECT_EQ(s.servers[1].id, "beta");
    EXPECT_EQ(s.servers[2].id, "own");
  });
}

TEST_F(ServerListTest, AShowcaseKeyChangeDropsTheNewsButKeepsTheReadMarks) {
  cache_catalog(h.dir.path(), catalog_json({}));
  auto c = h.start();
  // Fills the parts of the news that a key change has to reset, so that a leftover would show. The
  // read mark site:p1 looked up at the end stems from putting this document.
  testing::on_strand(c, [](CoordinatorState& s) {
    s.news.put_document(NewsSource::Site, NewsFeed{{FeedPost{"p1", std::nullopt, 5, {{"en", FeedText{"T", "S", "https://x.org/", false}}}, NewsSource::Site}}, 5, 0});
    s.news.site.outdated = true;
    s.news.steam.problem = FeedError::Unreachable;
    s.news.last_refresh = MonotonicTime{};
  });
  testing::in_strand(c, [&] { return apply_server_list(*c); });  // same key: nothing happens
  EXPECT_TRUE(testing::on_strand(c, [](CoordinatorState& s) { return s.news.site.document.has_value(); }));
  EXPECT_FALSE(c->wake_pending(LoopId::News));

  // Going from no showcase key to one counts as a change. News taken under the old setting may not
  // stand under the new key, so both sources are cleared and the news loop is woken.
  cache_catalog(h.dir.path(), catalog_json({.extra = fmt::format(R"("showcase_key": "{}", )", catalog_key().public_text)}));
  testing::in_strand(c, [&] { return apply_server_list(*c); });
  EXPECT_TRUE(c->wake_pending(LoopId::News));
  testing::on_strand(c, [](CoordinatorState& s) {
    EXPECT_EQ(s.catalog.showcase_key, catalog_key().public_text);
    const NewsView view = s.news.view();
    EXPECT_TRUE(view.posts.empty());
    EXPECT_EQ(view.site, NewsSourceState{});
    EXPECT_EQ(view.steam, NewsSourceState{});
    EXPECT_EQ(s.news.generation, 1u);
    EXPECT_TRUE(s.news.read.read.contains("site:p1"));
  });
}

TEST_F(ServerListTest, TheReadinessGoesOnlyWhenTheChosenServerChanges) {
  cache_catalog(h.dir.path(), catalog_json({.servers = {catalog_server("alpha"), catalog_server("beta")}}));
  auto c = h.start();
  const auto set_readiness = [&] { testing::on_strand(c, [](CoordinatorState& s) { s.readiness = Readiness{}; }); };
  set_readiness();
  // Only beta's minimum changes here. alpha, the chosen server, is the same entry as before, so
  // its readiness still holds; the next catalog raises alpha's own minimum to 4, and the readiness
  // is dropped.
  cache_catalog(h.dir.path(), catalog_json({.servers = {catalog_server("alpha"), catalog_server("beta", 3)}}));
  testing::in_strand(c, [&] { return apply_server_list(*c); });
  EXPECT_TRUE(testing::on_strand(c, [](CoordinatorState& s) { return s.readiness.has_value(); }));
  cache_catalog(h.dir.path(), catalog_json({.servers = {catalog_server("alpha", 4), catalog_server("beta", 3)}}));
  testing::in_strand(c, [&] { return apply_server_list(*c); });
  EXPECT_FALSE(testing::on_strand(c, [](CoordinatorState& s) { return s.readiness.has_value(); }));
}

TEST_F(ServerListTest, APassportRevisionIsStoredOnlyForTheListedEntry) {
  cache_catalog(h.dir.path(), catalog_json({.servers = {catalog_server("alpha", 2)}}));
  auto c = h.start();
  // The key, the address and the minimum 2 repeat the listed entry, since the request is compared
  // with the list before 7 is recorded.
  PassportAcceptance request{"alpha", catalog_key().public_text, "https://cdn.example.org/alpha/pointer.json", 2, 7,
                             SignedDocument{"{}", "sig"}};
  ASSERT_TRUE(testing::in_strand(c, [&] { return accept_passport_revision(*c, request); }));
  EXPECT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.revisions.passports.at("alpha"); }), 7u);
  auto cached = load_cached_passport(*c->platform, "alpha");
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ((*cached)->bytes, "{}");

  // The same revision again passes and leaves the file alone.
  write_file(h.dir / "state" / "revisions.json", R"({"passports": {"alpha": 7}, "marker": 1})");
  // Without a document this call concerns the revision only, and 7 against the stored 7 neither
  // fails nor rewrites the file.
  request.document.reset();
  EXPECT_TRUE(testing::in_strand(c, [&] { return accept_passport_revision(*c, request); }));
  EXPECT_NE(read_file(h.dir / "state" / "revisions.json").find("marker"), std::string::npos);

  // Going back from 7 to 6 is refused although 6 is above the entry's minimum of 2: the stored
  // revision counts, not only the minimum.
  PassportAcceptance older = request;
  older.revision = 6;
  EXPECT_EQ(testing::in_strand(c, [&] { return accept_passport_revision(*c, older); }), tl::unexpected(DocumentError::rollback(7, 6)));

  struct Case {
    const char* name;
    void (*change)(PassportAcceptance&);
  };
  const Case moved[] = {
      {"other key", [](PassportAcceptance& r) { r.passport_key = other_key().public_text; }},
      {"other pointer", [](PassportAcceptance& r) { r.passport_url = "https://cdn.example.org/x/pointer.json"; }},
      {"no pointer", [](PassportAcceptance& r) { r.passport_url.reset(); }},
      {"other minimum", [](PassportAcceptance& r) { r.min_passport_revision = 3; }},
      {"other server", [](PassportAcceptance& r) { r.server_id = "beta"; }},
  };
  for (const auto& k : moved) {
    SCOPED_TRACE(k.name);
    PassportAcceptance r = request;
    // Revision 8 is above the stored 7, so each refusal comes from the one field the row changes
    // and not from a rollback. A minimum of 3 against the listed 2 is refused as well: the check
    // asks for the same value, not for one at least as strict.
    r.revision = 8;
    k.change(r);
    EXPECT_EQ(testing::in_strand(c, [&] { return accept_passport_revision(*c, r); }),
              tl::unexpected(DocumentError::state_unavailable("the server list changed")));
  }
  EXPECT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.revisions.passports.at("alpha"); }), 7u);
}

}  // namespace
}  // namespace kelo
