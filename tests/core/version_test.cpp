/*
 * Tables for parsing, matching and ordering version strings and for the launcher's minimum
 * version. The functions do not share one grammar: parse_version wants exactly three plain numbers
 * and refuses 1.02.3 and +1.2.3, while compare_versions takes other lengths, leading zeros and a
 * leading plus.
 */
#include "core/version.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kelo {
namespace {

struct ParseCase {
  std::string text;
  std::optional<Version> expected;
};

TEST(ParseVersion, Table) {
  // A part may go up to 2^64 - 1. One more is refused and does not wrap to 0, which would pass as
  // a valid version.
  const ParseCase cases[] = {
      {"0.1.5", Version{0, 1, 5}},
      {"0.0.0", Version{0, 0, 0}},
      {"10.20.30", Version{10, 20, 30}},
      {"18446744073709551615.0.1", Version{18446744073709551615ull, 0, 1}},
      {"18446744073709551616.0.1", std::nullopt},
      {"99999999999999999999.0.1", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2", std::nullopt},
      {"1..2", std::nullopt},
      {"1.02.3", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2a.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
}

struct BelowCase {
  std::string launcher;
  std::optional<std::string> minimum;
  // Holds the minimum exactly as it was given when the launcher falls short of it, and nothing
  // when the launcher is new enough or no minimum is set.
  std::optional<std::string> expected;
};

TEST(LauncherBelowMinimum, Table) {
  const BelowCase cases[] = {
      {"0.1.5", "0.1.5", std::nullopt},
      {"0.1.5", "0.2.0", "0.2.0"},
      {"0.1.5", "0.1.4", std::nullopt},
      {"0.1.5", "1.0", "1.0"},  // a minimum that does not parse counts against the launcher
      {"0.1.5", std::nullopt, std::nullopt},
      {"0.10.0", "0.9.9", std::nullopt},  // numeric, not text, comparison
      {"1.0.0", "0.99.99", std::nullopt},
      {"0.1", "0.0.1", "0.0.1"},  // an unreadable launcher version counts as below
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher_below_minimum(c.launcher, c.minimum), c.expected)
        << c.launcher << " vs " << c.minimum.value_or("(none)");
  }
}

struct MatchCase {
  std::string client;
  std::string server;
  bool match;
};

TEST(VersionsMatch, Table) {
  // The client may carry further parts, but only after a dot: 1.26.159040 matches 1.26, while
  // 1.261 and 1.26-beta do not. The rule is one-sided, so a server version longer than the
  // client's is no match.
  const MatchCase cases[] = {
      {"1.26", "1.26", true},
      {"1.26.159040", "1.26", true},
      {"1.261", "1.26", false},
      {"1.2", "1.26", false},
      {"1.27", "1.26", false},
      {"1.26", "1.26.1", false},
      {"", "", true},
      {"1.26-beta", "1.26", false},
  };
  for (const auto& c : cases) EXPECT_EQ(versions_match(c.client, c.server), c.match) << c.client << " / " << c.server;
}

struct OrderCase {
  std::string a;
  std::string b;
  VersionOrder expected;
};

TEST(CompareVersions, Table) {
  using enum VersionOrder;
  // Undecided covers equal versions as well as unreadable ones. The order is not symmetric: 1.2
  // against 1.2.1 is Older, yet 1.2.1 against 1.2 is Undecided, so swapping the arguments does not
  // simply reverse the answer.
  const OrderCase cases[] = {
      {"1.27", "1.26", Newer},
      {"1.25", "1.26", Older},
      {"1.10", "1.9", Newer},  // numeric, not text
      {"1.9", "1.10", Older},
      {"2.0", "1.99.99", Newer},  // the first differing part decides
      {"1.2", "1.2.1", Older},    // fewer parts, all equal
      {"1.2.1", "1.2", Undecided},
      {"1.2", "1.2", Undecided},
      {"01.002", "1.2", Undecided},  // leading zeros are allowed
      {"+1.+3", "1.2", Newer},       // so is a leading "+"
      {"1.+", "1.2", Undecided},     // a "+" alone is no number
      {"1.2.", "1.2", Undecided},
      {".1.2", "1.2", Undecided},
      {"1..2", "1.2", Undecided},
      {"1.2", "1.2.", Undecided},   // a bad b spoils the answer too
      {"1.2a", "1.1", Undecided},
      {"-1.2", "1.1", Undecided},
      {"1.2 ", "1.1", Undecided},
      {"", "1.2", Undecided},
      {"18446744073709551615", "18446744073709551614", Newer},
      {"18446744073709551616", "1", Undecided},  // overflow
      {"1.99999999999999999999", "1.0", Undecided},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " against " << c.b;
  }
}

}  // namespace
}  // namespace kelo
