/*
 * Tests how server lists are read and merged. parse_builtin_servers turns JSON into servers and
 * reports syntax, type and duplicate-id errors without judging the values; load_server_list then
 * validates the entries of two lists and merges them by id. A later entry replaces the connection
 * details of an earlier one, but not its passport binding. The fixture makes two P-256 keys once
 * for its suite, and the tests just read them, so they don't depend on each other's order.
 */
#include "core/server_list.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/signing.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

TEST(ParseBuiltinServers, ShippedEmptyListIsEmpty) {
  const auto servers = parse_builtin_servers("[]\n");
  ASSERT_TRUE(servers.has_value());
  EXPECT_TRUE(servers->empty());
}

// An entry may be an object or an array that lists the fields by place. In the array for b, 27017
// is the query port, 4 the minimum revision and 30 the grace minutes, and the two nulls leave
// optional fields out. An unknown field such as "extra" is skipped, not refused.
TEST(ParseBuiltinServers, ReadsEntriesWithDefaults) {
  const auto servers = parse_builtin_servers(R"([
    {"id": "a", "name": "A", "host": "a.example", "port": 2302, "extra": true,
     "passport_url": "https://x.example/p.json", "showcase_key": "k"},
    ["b", "B", "::1", 2402, 27017, null, null, 4, 30],
    {"id": "c", "name": "C", "host": "c.example", "port": 1, "password": null, "passport_key": null}
  ])");
  ASSERT_TRUE(servers.has_value()) << servers.error().detail;
  ASSERT_EQ(servers->size(), 3u);
  const Server& a = (*servers)[0];
  EXPECT_EQ(a.query_port, 27016);
  EXPECT_EQ(a.update_grace_minutes, 60u);
  EXPECT_EQ(a.min_passport_revision, 0u);
  EXPECT_FALSE(a.password);
  // Never read from a server-list file, even when present.
  EXPECT_FALSE(a.passport_url);
  EXPECT_FALSE(a.showcase_key);
  const Server& b = (*servers)[1];
  EXPECT_EQ(b.host, "::1");
  EXPECT_EQ(b.query_port, 27017);
  EXPECT_EQ(b.min_passport_revision, 4u);
  EXPECT_EQ(b.update_grace_minutes, 30u);
  EXPECT_FALSE((*servers)[2].passport_key);
  // A null password is absent, so the entry passes the text rule.
  EXPECT_FALSE((*servers)[2].password);
  EXPECT_TRUE(load_server_list(*servers, {}).has_value());
}

struct InvalidCase {
  std::string text;
  std::string detail;
};

// Columns count from 1 and mark where reading stopped: the last digit of 65536 is in column 45,
// and a missing port is noticed at the closing brace in column 33. A null is refused for
// query_port, although leaving the field out gives its default.
TEST(ParseBuiltinServers, ReadingErrorsCarryTheirPosition) {
  const InvalidCase cases[] = {
      {R"([{"id":"a","name":"A","host":"h","port":65536}])",
       "invalid value: integer `65536`, expected u16 at line 1 column 45"},
      {R"([{"id":"a","name":"A","host":"h"}])", "missing field `port` at line 1 column 33"},
      {R"([{"id":"a","name":"A","host":"h","port":1,"query_port":null}])",
       "invalid type: unit value, expected u16 at line 1 column 59"},
      {R"([{"id":"a","id":"b","name":"A","host":"h","port":1}])", "duplicate field `id` at line 1 column 15"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto r = parse_builtin_servers(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), ConfigError::invalid("servers.json (built-in)", c.detail)) << r.error().detail;
  }
}

// The repeated "x" is reported although an entry with a bad id and port 0 stands between the two,
// which shows that parsing looks at the ids only to compare them.
TEST(ParseBuiltinServers, SameIdTwiceIsDuplicateAndEntriesAreNotValidated) {
  const auto dup = parse_builtin_servers(
      R"([["x","X","h",1],["bad id","Y","h",0],["x","Z","h",2]])");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error(), ConfigError::duplicate_id("x"));

  const auto unchecked = parse_builtin_servers(R"([["bad id","","",0]])");
  ASSERT_TRUE(unchecked.has_value());
  // The entry that parsing let through is refused on loading. Its name, host and port are broken
  // as well, but the id is checked first.
  EXPECT_EQ(load_server_list(*unchecked, {}).error(), ConfigError::bad_id("bad id"));
}

class LoadServerList : public ::testing::Test {
 protected:
  // Only the public texts are kept, because entries carry no private key. Both come from separate
  // calls, so a test can tell which of the two keys survived a merge.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    catalog_key_ = new std::string(testing::make_p256_key(dir_->path()).public_text);
    user_key_ = new std::string(testing::make_p256_key(dir_->path()).public_text);
  }
  static void TearDownTestSuite() {
    delete catalog_key_;
    delete user_key_;
    delete dir_;
  }

  // Sets enough for an entry to pass validation, so a test that changes one field sees the effect
  // of that field alone.
  static Server server(std::string id, std::string name) {
    Server s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.host = "h.example";
    s.port = 2302;
    return s;
  }
  // A server as the verified catalog gives it.
  static Server catalog_server(std::string id, std::uint64_t min_revision) {
    Server s = server(std::move(id), "Catalog");
    s.passport_key = *catalog_key_;
    s.passport_url = "https://data.example/" + s.id + "/pointer.json";
    s.showcase_key = *catalog_key_;
    s.min_passport_revision = min_revision;
    return s;
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline std::string* catalog_key_ = nullptr;
  static inline std::string* user_key_ = nullptr;
};

// The first list is checked to its end before the second is looked at, so its bad host is reported
// even when the user's list is broken too. An empty file name leaves the error bare, the form that
// the two-argument calls in the other tests expect.
TEST_F(LoadServerList, AnEntryThatFailsItsCheckIsNamedByItsFileAndItsNumberThere) {
  // Hides the fixture's function of the same name, because these cases vary the host and not the
  // name.
  const auto server = [](std::string id, std::string host) {
    Server s;
    s.id = std::move(id);
    s.name = "Name";
    s.host = std::move(host);
    s.port = 1;
    return s;
  };
  const Server good = server("good", "h");
  const Server bad_id = server("a b", "h");
  const Server bad_host = server("x", "a:b");
  const struct {
    const char* name;
    std::vector<Server> first;
    const char* first_file;
    std::vector<Server> second;
    ConfigError error;
  } cases[] = {
      {"second in the user's list", {good}, "servers.json (built-in)", {good, bad_id},
       ConfigError::bad_id("a b").in_entry("servers.json", 2)},
      // Counted in its own file, not in the merged list.
      {"first in the user's list after two others", {good, good}, "servers.json (built-in)", {bad_host},
       ConfigError::bad_host("x").in_entry("servers.json", 1)},
      {"the first list is checked first", {good, bad_host}, "servers.json (built-in)", {bad_id},
       ConfigError::bad_host("x").in_entry("servers.json (built-in)", 2)},
      {"a list without a file is not named", {bad_host}, "", {bad_id}, ConfigError::bad_host("x")},
  };
  for (const auto& c : cases) {
    const auto r = load_server_list(c.first, c.first_file, c.second, "servers.json");
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name << ": " << debug_text(r.error());
  }
}

// The user's entry decides name, host, port, password and grace time, while the passport address,
// the showcase key and an existing passport key stay as the catalog gave them. The minimum
// revision is the larger of the two, so a user can raise it from 5 to 9, but asking for 3 leaves
// it at 5.
TEST_F(LoadServerList, UserEntryRedefinesCatalogServerButKeepsItsPassportBinding) {
  struct MergeCase {
    const char* what;
    std::optional<std::string> user_key;
    std::uint64_t user_min;
    std::uint64_t catalog_min;
    std::string expected_key;
    std::uint64_t expected_min;
  };
  const MergeCase cases[] = {
      {"no user key keeps the catalog key", std::nullopt, 3, 5, *catalog_key_, 5},
      {"a user key never replaces the catalog key", *user_key_, 9, 5, *catalog_key_, 9},
      {"the larger minimum wins either way", std::nullopt, 9, 5, *catalog_key_, 9},
  };
  for (const auto& c : cases) {
    Server user = server("b", "Mine");
    user.host = "::1";
    user.port = 2402;
    user.password = "secret";
    user.update_grace_minutes = 15;
    user.passport_key = c.user_key;
    user.min_passport_revision = c.user_min;
    // The shared id b sits in the middle, and the user's list names the new d before it. The
    // result a, b, c, d thus shows both rules of order: a replaced entry keeps its place and a new
    // one goes to the end.
    const std::vector<Server> first = {catalog_server("a", 0), catalog_server("b", c.catalog_min),
                                       catalog_server("c", 0)};
    const auto merged = load_server_list(first, {server("d", "D"), user});
    ASSERT_TRUE(merged.has_value()) << c.what;
    ASSERT_EQ(merged->size(), 4u) << c.what;
    EXPECT_EQ((*merged)[0].id, "a");
    EXPECT_EQ((*merged)[2].id, "c");
    EXPECT_EQ((*merged)[3].id, "d");
    const Server& b = (*merged)[1];  // the catalog entry's position
    EXPECT_EQ(b.id, "b") << c.what;
    EXPECT_EQ(b.name, "Mine") << c.what;
    EXPECT_EQ(b.host, "::1") << c.what;
    EXPECT_EQ(b.port, 2402) << c.what;
    EXPECT_EQ(b.password, "secret") << c.what;
    EXPECT_EQ(b.update_grace_minutes, 15u) << c.what;
    EXPECT_EQ(b.passport_key, c.expected_key) << c.what;
    EXPECT_EQ(b.min_passport_revision, c.expected_min) << c.what;
    EXPECT_EQ(b.passport_url, first[1].passport_url) << c.what;
    EXPECT_EQ(b.showcase_key, first[1].showcase_key) << c.what;
  }
}

// The earlier entry wins on the key only when it has one. The name still comes from the later
// entry, as in any merge.
TEST_F(LoadServerList, UserKeyFillsInWhenTheEarlierEntryHasNone) {
  Server later = server("a", "Later");
  later.passport_key = *user_key_;
  const auto merged = load_server_list({server("a", "Earlier")}, {later});
  ASSERT_TRUE(merged.has_value());
  ASSERT_EQ(merged->size(), 1u);
  EXPECT_EQ((*merged)[0].passport_key, *user_key_);
  EXPECT_EQ((*merged)[0].name, "Later");
}

// Each entry is merged into the result so far, not just into the first list. The second "u" finds
// the first one there, takes over its name and keeps the larger minimum, 7 against 2. Unlike in
// parse_builtin_servers, the repeated id is no error.
TEST_F(LoadServerList, SameIdTwiceInTheSecondListMergesTheSameWay) {
  Server one = server("u", "One");
  one.min_passport_revision = 7;
  Server two = server("u", "Two");
  two.min_passport_revision = 2;
  const auto merged = load_server_list({}, {server("v", "V"), one, two});
  ASSERT_TRUE(merged.has_value());
  ASSERT_EQ(merged->size(), 2u);
  EXPECT_EQ((*merged)[1].name, "Two");
  EXPECT_EQ((*merged)[1].min_passport_revision, 7u);
}

// One failing entry gives an error in place of a list, so the valid "a" isn't returned either. The
// host fails because brackets aren't part of a stored IPv6 address. Two empty lists are no error.
TEST_F(LoadServerList, OneBadEntryRejectsTheWholeList) {
  Server bad = server("ok", "Fine");
  bad.host = "[::1]";
  EXPECT_EQ(load_server_list({server("a", "A")}, {bad}).error(), ConfigError::bad_host("ok"));
  EXPECT_TRUE(load_server_list({}, {})->empty());
}

}  // namespace
}  // namespace kelo
