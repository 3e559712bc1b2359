/*
 * Creates files, folders and links with fixed modification times and checks which of them
 * crash_dump_entry turns into an entry of name and time. Each test works in its own temporary
 * folder, and the time is set after the item is created, since creating it would stamp the current
 * time.
 */
#include "platform/crash_dump_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

using testing::TempDir;
using testing::write_file;

// Without AT_SYMLINK_NOFOLLOW the call would follow a dangling link and fail. A failed assertion
// here ends this helper, not the calling test.
void set_mtime(const std::filesystem::path& p, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::optional<CrashDumpEntry> entry_of(const std::filesystem::path& p) {
  return crash_dump_entry(std::filesystem::directory_entry(p));
}

TEST(CrashDumpEntry, NameRuleAndTime) {
  TempDir dir;
  // The ending is matched with its dot and in any letter case, and nothing needs to stand before
  // it.
  const std::pair<const char*, bool> names[] = {
      {"DayZ_2024-05-01_12-00-00.MDMP", true}, {".mdmp", true}, {"crash.mDmP", true},
      {"mdmp", false}, {"x.mdm", false}, {"x.mdmp.txt", false}, {"x_mdmp", false},
  };
  for (const auto& [name, dump] : names) {
    write_file(dir / name, "x");
    set_mtime(dir / name, 1'700'000'000);
    const auto got = entry_of(dir / name);
    if (dump) {
      EXPECT_EQ(got, (CrashDumpEntry{name, 1'700'000'000})) << name;
    } else {
      EXPECT_EQ(got, std::nullopt) << name;
    }
  }
}

TEST(CrashDumpEntry, FoldersLinksAndOldTimes) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.mdmp");
  set_mtime(dir / "folder.mdmp", 1'600'000'000);
  EXPECT_EQ(entry_of(dir / "folder.mdmp"), (CrashDumpEntry{"folder.mdmp", 1'600'000'000}));

  // The link itself is looked at, not what it points to.
  std::filesystem::create_symlink(dir / "missing", dir / "link.mdmp");
  set_mtime(dir / "link.mdmp", 1'500'000'000);
  EXPECT_EQ(entry_of(dir / "link.mdmp"), (CrashDumpEntry{"link.mdmp", 1'500'000'000}));

  write_file(dir / "old.mdmp", "x");
  // 100 seconds before the epoch: a negative time gives no entry.
  set_mtime(dir / "old.mdmp", -100);
  EXPECT_EQ(entry_of(dir / "old.mdmp"), std::nullopt);

  EXPECT_EQ(entry_of(dir / "gone.mdmp"), std::nullopt);

  // The byte 0xff is never valid UTF-8; the entry's name carries U+FFFD (ef bf bd) in its place.
  write_file(dir / "bad\xff.mdmp", "x");
  set_mtime(dir / "bad\xff.mdmp", 5);
  EXPECT_EQ(entry_of(dir / "bad\xff.mdmp"), (CrashDumpEntry{"bad\xef\xbf\xbd.mdmp", 5}));
}

}  // namespace
}  // namespace kelo
