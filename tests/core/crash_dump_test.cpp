/*
 * Checks how newest_new_file picks one crash dump from a list of files. If the names known
 * beforehand are given, the name alone decides whether a dump is new; if not, its time is compared
 * with since. Among the new dumps the latest time wins, and equal times go to the greater name.
 */
#include "core/crash_dump.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelo {
namespace {

using Names = std::vector<std::string>;

struct Case {
  const char* name;
  // An empty list differs from nullopt: a dump with time 1 and since at 1000 is new against an
  // empty list, but too old without one.
  std::optional<Names> known;
  std::vector<CrashDumpEntry> files;
  std::uint64_t since;
  std::optional<std::string> expected;
};

TEST(NewestNewFile, Table) {
  // In the unsigned byte case 0xC3 is 195 and beats z, which is 122; compared as signed characters
  // it would be negative and lose.
  const Case cases[] = {
      {"no files", Names{}, {}, 0, std::nullopt},
      {"no files, no listing", std::nullopt, {}, 0, std::nullopt},
      {"a dump from before the run never counts, however recent",
       Names{"old.mdmp"}, {{"old.mdmp", 2'000}}, 1'000, std::nullopt},
      {"a new name counts even when older than the run",
       Names{"old.mdmp"}, {{"old.mdmp", 2'000}, {"new.mdmp", 10}}, 1'000, "new.mdmp"},
      {"names are compared whole and with case",
       Names{"crash.mdmp"}, {{"Crash.mdmp", 5}, {"crash.mdmp.1", 4}}, 0, "Crash.mdmp"},
      {"the newest new dump wins",
       Names{}, {{"a.mdmp", 7}, {"b.mdmp", 9}, {"c.mdmp", 8}}, 0, "b.mdmp"},
      {"equal times: the greater name",
       Names{}, {{"b.mdmp", 9}, {"c.mdmp", 9}, {"a.mdmp", 9}}, 0, "c.mdmp"},
      {"names compare as unsigned bytes",
       Names{}, {{"\xc3\xa9.mdmp", 9}, {"z.mdmp", 9}}, 0, "\xc3\xa9.mdmp"},
      {"without a listing: modified at the first sighting counts",
       std::nullopt, {{"before.mdmp", 999}, {"at.mdmp", 1'000}}, 1'000, "at.mdmp"},
      {"without a listing: only older dumps",
       std::nullopt, {{"before.mdmp", 999}}, 1'000, std::nullopt},
      {"without a listing: the newest of the later ones",
       std::nullopt, {{"x.mdmp", 1'001}, {"y.mdmp", 1'500}, {"old.mdmp", 3}}, 1'000, "y.mdmp"},
      {"an empty listing at start makes every dump new",
       Names{}, {{"x.mdmp", 1}}, 1'000, "x.mdmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(newest_new_file(c.known, c.files, c.since), c.expected) << c.name;
}

}  // namespace
}  // namespace kelo
