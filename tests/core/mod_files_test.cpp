/*
 * Feeds hand-built ModScan values to mod_faults and compares the exact fault list, so a missing,
 * extra or reordered fault fails the row. The helper present() builds scans whose folder exists.
 * The two scans that need another flag are finished by hand in the test.
 */
#include "core/mod_files.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

using Files = std::vector<std::string>;

// Without an expected size no size is compared, so rows about names can leave on_disk at 0. Files
// set to nullopt stand for an absent addons folder.
ModScan present(std::optional<Files> files, std::vector<std::string> damaged = {},
                std::optional<std::uint64_t> expected = std::nullopt, std::uint64_t on_disk = 0) {
  ModScan s;
  s.folder_present = true;
  s.files = std::move(files);
  s.damaged = std::move(damaged);
  s.expected_size = expected;
  s.size_on_disk = on_disk;
  return s;
}

TEST(ModFaults, Table) {
  struct Case {
    const char* name;
    ModScan scan;
    std::vector<ModFault> faults;
  };
  // Also carries a damaged name and a shortfall of 99 bytes, so its row shows that Unreadable
  // suppresses both Damaged and Smaller.
  ModScan unreadable = present(Files{"a.pbo"}, {"a.pbo"}, 100, 1);
  unreadable.unreadable = true;
  ModScan missing_folder;  // what an invalid id scans to
  missing_folder.expected_size = 100;
  missing_folder.unreadable = true;
  // Smaller holds the shortfall: 100 - 40 = 60. Unsigned counts archives without a signature, but
  // only once some archive has one. In the prefix row "ab.pbox.k.bisign" starts with "ab.pbo" but
  // has no dot after it, so ab.pbo stays unsigned and the count is 1.
  const Case cases[] = {
      {"sound", present(Files{"a.pbo", "a.pbo.kelo.bisign"}, {}, 10, 10), {}},
      {"no folder wins over everything", missing_folder, {mod_fault::NoFolder{}}},
      {"unreadable is the only fault", unreadable, {mod_fault::Unreadable{}}},
      {"no addons folder, then smaller", present(std::nullopt, {}, 100, 40),
       {mod_fault::NoAddons{}, mod_fault::Smaller{60}}},
      {"files but no archive", present(Files{"readme.txt", "A.PBO", ".pb"}), {mod_fault::NoAddons{}}},
      {"bare .pbo counts as an archive", present(Files{".pbo"}), {}},
      {"damaged names are copied", present(Files{"a.pbo", "b.pbo"}, {"a.pbo", "b.pbo"}),
       {mod_fault::Damaged{{"a.pbo", "b.pbo"}}}},
      {"only the first archive signed",
       present(Files{"a.pbo", "b.pbo", "a.pbo.kelo.bisign"}), {mod_fault::Unsigned{1}}},
      {"no signature files at all: no Unsigned", present(Files{"a.pbo", "b.pbo"}), {}},
      {"a signature of another archive's prefix does not count",
       present(Files{"ab.pbo", "a.pbo", "a.pbo.k.bisign", "ab.pbox.k.bisign"}), {mod_fault::Unsigned{1}}},
      {"a signature file in capitals is not one", present(Files{"a.pbo", "a.pbo.k.BISIGN"}), {}},
      {"every fault in order",
       present(Files{"a.pbo", "b.pbo", "b.pbo.k.bisign"}, {"b.pbo"}, 1000, 999),
       {mod_fault::Damaged{{"b.pbo"}}, mod_fault::Unsigned{1}, mod_fault::Smaller{1}}},
      {"expected size 0 is no record", present(Files{"a.pbo"}, {}, 0, 5), {}},
      {"equal sizes are fine", present(Files{"a.pbo"}, {}, 5, 5), {}},
      {"more on disk than recorded is fine", present(Files{"a.pbo"}, {}, 5, 6), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mod_faults(c.scan), c.faults) << c.name;
  }
}

}  // namespace
}  // namespace kelo
