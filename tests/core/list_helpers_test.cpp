/*
 * Checks small functions that turn lists and texts into a plain result: watched names in a hosts
 * file, the newest crash dump, version numbers, trace hops and cleaned-up names. Apart from the
 * name matching that the hosts file and lowercase_names tests have in common, the tests are
 * independent of each other and share no state.
 */
#include "core/list_helpers.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

using Names = std::vector<std::string>;

// The result is in lower case, sorted and free of duplicates: cdn.battleye.com stands on two lines
// but comes back once, and api comes first although it is found later.
TEST(HostsFileOverrides, WatchedNamesAndNamesUnderThem) {
  const Names watched = {"BattlEye.com", "steampowered.com"};
  const std::string hosts =
      "127.0.0.1 localhost\n"
      "10.0.0.1  CDN.BATTLEYE.COM battleye.com\r\n"
      "10.0.0.2\tnotbattleye.com\tcdn.battleye.com\n"   // tabs; merely the same ending letters
      "# 10.0.0.3 store.steampowered.com\n"             // a comment line
      "10.0.0.4 api.steampowered.com # steampowered.com.evil\n"
      "battleye.com 1.2.3.4\n"                          // the address never counts
      "10.0.0.5\xC2\xA0" "update.battleye.com\n"        // a no-break space separates too
      "10.0.0.6 battleye.com.evil \xFF";                 // a last line without line feed
  EXPECT_EQ(hosts_file_overrides(hosts, watched),
            (Names{"api.steampowered.com", "battleye.com", "cdn.battleye.com", "update.battleye.com"}));
  EXPECT_TRUE(hosts_file_overrides(hosts, {}).empty());
}

TEST(LowercaseNames, MatchesEqualOrUnderAWatchedName) {
  const Names watched = {"Example.COM"};
  EXPECT_TRUE(lowercase_names(watched, "example.com"));
  EXPECT_TRUE(lowercase_names(watched, "a.b.example.com"));
  EXPECT_FALSE(lowercase_names(watched, "badexample.com"));
  // As long as the watched name, but not equal to it, so comparing lengths is not enough.
  EXPECT_FALSE(lowercase_names(watched, ".example.co"));
  EXPECT_FALSE(lowercase_names({}, "example.com"));
}

// A known list, even an empty one, decides alone and the start time is ignored. Only without a
// list must a file be at least as new as the start. Of b and c, both at 200, the name sorting last
// wins, which keeps the result independent of the list's order.
TEST(NewestNewFile, KnownListStartTimeAndTies) {
  const std::vector<CrashDumpEntry> entries = {
      {"a.mdmp", 100}, {"b.mdmp", 200}, {"c.mdmp", 200}, {"d.mdmp", 50}};
  struct Case {
    const char* name;
    std::optional<Names> known;
    std::uint64_t start;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"all known", Names{"a.mdmp", "b.mdmp", "c.mdmp", "d.mdmp"}, 0, std::nullopt},
      {"empty known list ignores the start", Names{}, 1000, "c.mdmp"},
      {"known ones are skipped", Names{"b.mdmp", "c.mdmp"}, 1000, "a.mdmp"},
      {"equal times: the name sorting last", std::nullopt, 0, "c.mdmp"},
      {"exactly at the start qualifies", std::nullopt, 200, "c.mdmp"},
      {"all before the start", std::nullopt, 201, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(newest_new_file(c.known, entries, c.start), c.expected) << c.name;
  EXPECT_EQ(newest_new_file(std::nullopt, {{"x", 5}, {"y", 9}}, 6), "y");
}

// One leading plus and leading zeros are accepted, but each part needs at least one digit and
// nothing else. The largest 64-bit number still fits; one more is refused rather than wrapped.
TEST(CollectVersionParts, Table) {
  using Parts = std::vector<std::uint64_t>;
  EXPECT_EQ(collect_version_parts("1.2.3"), (Parts{1, 2, 3}));
  EXPECT_EQ(collect_version_parts("+1.2"), (Parts{1, 2}));
  EXPECT_EQ(collect_version_parts("1.26.162453"), (Parts{1, 26, 162453}));
  EXPECT_EQ(collect_version_parts("007"), (Parts{7}));
  EXPECT_EQ(collect_version_parts("18446744073709551615"), (Parts{18446744073709551615ULL}));
  for (const char* bad : {"1..2", "1.2.", ".1", "1.-2", "1.2a", "99999999999999999999", "18446744073709551616",
                          "", "+", "1.+", "++1", " 1", "1 "}) {
    EXPECT_FALSE(collect_version_parts(bad).has_value()) << bad;
  }
}

// The text puts the answers before the probes, the reverse of the fields: 3 and 2 become "2/3". A
// hop without an address shows a star.
TEST(CollectRouteItems, HopTexts) {
  const std::vector<TraceHop> hops = {
      {std::nullopt, 3, 0, false},
      {std::array<std::uint8_t, 4>{10, 0, 0, 1}, 3, 2, false},
      {std::array<std::uint8_t, 4>{192, 0, 2, 1}, 3, 3, true},
  };
  EXPECT_EQ(collect_route_items(hops), (Names{"* 0/3", "10.0.0.1 2/3", "192.0.2.1 3/3 end"}));
  EXPECT_TRUE(collect_route_items({}).empty());
}

TEST(CollectNameRefs, TrimSlashesAndFullLowerCase) {
  const Names names = {
      "  C:/Program Files/DayZ/ ",
      "\xE3\x80\x80" "MODS/@CF\t",                       // U+3000 around the name
      "\xC3\x89" "T\xC3\x89/\xCE\xA3\xD0\x96",           // ÉTÉ/ΣЖ
      "\xC4\xB0stanbul",                                  // İ lower-cases to i and U+0307
      "same", "same",
      "bad\xFF",                                          // invalid UTF-8 is replaced
  };
  EXPECT_EQ(collect_name_refs(names),
            (Names{"c:\\program files\\dayz\\", "mods\\@cf", "\xC3\xA9t\xC3\xA9\\\xCF\x83\xD0\xB6",
                   "i\xCC\x87stanbul", "same", "same", "bad\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace kelo
