/*
 * Checks facts about a DayZ install and its machine that are read from files: the version inside
 * the executable, BattlEye's presence, max_map_count and the crash dumps in the game's prefix.
 * Most tests build a small file tree in a temporary folder and hand its path, or a DayzInstall
 * made from it, to the function under test. The version tests compose fake executables from utf16,
 * filler and entry, and file times are set by hand because the version cache and the dump list
 * depend on them.
 */
#include "platform/game_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/platform/steam_fixture.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::put_file;
using testing::ScopedEnv;
using testing::TempDir;
using namespace std::string_view_literals;

// Writes the low byte first on any machine: u'P' (0x50) becomes 50 00. Surrogates pass through
// unchecked, which the rejection cases need.
std::string utf16(std::u16string_view text) {
  std::string out;
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// Filler that never holds the key: a byte pattern like machine code.
std::string filler(std::size_t n) {
  // The bytes run 11, 48, 85 and so on and repeat after 251. Zero comes once in that span, while
  // the key has a zero in every second byte, so no stretch can match it.
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 37 + 11) % 251);
  return out;
}

const std::string key = utf16(u"ProductVersion");
// The layout of a version resource string: key, its terminator, alignment, value, terminator.
std::string entry(std::u16string_view value) {
  // The sv suffix keeps the NULs: without it the view would be built from a pointer, stop at the
  // first NUL and be empty.
  return key + utf16(u"\0\0"sv) + utf16(value) + utf16(u"\0"sv);
}
std::optional<std::string> search(const std::string& bytes) {
  TempDir dir;
  put_file(dir / "DayZ_x64.exe", bytes);
  return find_product_version(dir / "DayZ_x64.exe");
}

TEST(FindProductVersion, GeneratedExecutables) {
  // Offsets near multiples of this 1 MiB put a key or value across the seam between two pieces. If
  // the reader worked with another size, these cases would no longer meet a seam.
  constexpr std::size_t piece = 1 << 20;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> want;
  };
  // Worked offsets: the key across a boundary has 10 of its 28 bytes before it. The split value
  // starts 40 - 28 - 4 = 8 bytes before the boundary, so "1.26" lies in front and ".22" behind.
  // Just past a boundary, the key and two NULs end exactly at 2 MiB. In the window case 62 NULs
  // follow the key, so 2 of the 64 units are left and "1.23" is cut to "1.".
  const Case cases[] = {
      {"plain", filler(5000) + entry(u"1.26.159040") + filler(300), "1.26.159040"},
      {"odd offset", filler(5001) + entry(u"1.26") + filler(3), "1.26"},
      {"letters skipped, later number used",
       filler(100) + entry(u"1.26 beta") + filler(100) + entry(u"1.27.1"), "1.27.1"},
      {"only letters", filler(100) + entry(u"v1.0") + entry(u"release"), std::nullopt},
      {"no key", filler(100000), std::nullopt},
      {"empty file", "", std::nullopt},
      {"key at the very end", filler(100) + key, std::nullopt},
      {"key at the end after a rejected one", entry(u"x") + key, std::nullopt},
      {"odd byte at the end is dropped", filler(10) + key + utf16(u"12") + "3", "12"},
      {"value runs to the end", filler(10) + key + utf16(u"1.2.3"), "1.2.3"},
      {"window of 64 units", key + std::string(2 * 62, '\0') + utf16(u"1.23"), "1."},
      {"surrogate pair rejects", entry(u"1.\U0001F600") + entry(u"2.0"), "2.0"},
      {"unpaired high surrogate rejects", key + utf16(u"1") + utf16(u"\xD800") + utf16(u"2"),
       std::nullopt},
      {"unpaired low surrogate rejects", entry(u"\xDC00" u"1") + entry(u"3"), "3"},
      {"key across a piece boundary", filler(piece - 10) + entry(u"1.26.1") + filler(1000), "1.26.1"},
      {"value across a piece boundary", filler(piece - 40) + entry(u"1.26.22") + filler(1000),
       "1.26.22"},
      {"window just past a boundary", filler(2 * piece - key.size() - 4) + entry(u"7.7"), "7.7"},
      {"rejected before a boundary, accepted after",
       filler(piece - 20) + entry(u"abc") + filler(piece) + entry(u"9.9"), "9.9"},
  };
  for (const Case& c : cases) EXPECT_EQ(search(c.bytes), c.want) << c.name;
}

void set_mtime(const fs::path& p, timespec when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(ReadGameVersion, CachedByPathAndModificationTime) {
  TempDir dir;
  const DayzInstall install{dir.path(), dir / "DayZ", {}, std::nullopt};
  const fs::path exe = install.game_dir / "DayZ_x64.exe";
  EXPECT_EQ(read_game_version(install), std::nullopt) << "no executable";

  put_file(exe, filler(64) + entry(u"1.26.1"));
  set_mtime(exe, {1'700'000'000, 500});
  EXPECT_EQ(read_game_version(install), "1.26.1");

  // New content with the same time: the cached version is given without reading the file.
  put_file(exe, filler(64) + entry(u"1.27.2"));
  // Writing gave the file the current time, so the old stamp has to be put back after the write.
  set_mtime(exe, {1'700'000'000, 500});
  EXPECT_EQ(read_game_version(install), "1.26.1");

  // A nanosecond later: read again.
  set_mtime(exe, {1'700'000'000, 501});
  EXPECT_EQ(read_game_version(install), "1.27.2");

  // A failed search is not kept: the next call reads the file again.
  put_file(exe, filler(64));
  set_mtime(exe, {1'700'000'100, 0});
  EXPECT_EQ(read_game_version(install), std::nullopt);
  put_file(exe, entry(u"1.28"));
  // Same stamp as the failed search: had that result been kept, the next call would still give
  // nullopt.
  set_mtime(exe, {1'700'000'100, 0});
  EXPECT_EQ(read_game_version(install), "1.28");
}

TEST(BattlEye, RuntimeManifestInAnyLibrary) {
  TempDir dir;
  const fs::path root = dir / "Steam", lib = dir / "Lib";
  fs::create_directories(root / "steamapps");
  EXPECT_FALSE(battleye_runtime_installed(root));
  put_file(root / "steamapps/libraryfolders.vdf",
           "\"libraryfolders\" { \"1\" { \"path\" \"" + lib.string() + "\" } }");
  fs::create_directories(lib / "steamapps/appmanifest_1161040.acf");
  EXPECT_FALSE(battleye_runtime_installed(root)) << "a folder is no manifest";
  fs::remove(lib / "steamapps/appmanifest_1161040.acf");
  put_file(lib / "steamapps/appmanifest_1161040.acf", "not even read");
  EXPECT_TRUE(battleye_runtime_installed(root));
}

TEST(BattlEye, ClientFileInTheGameFolder) {
  struct Case {
    const char* name;
    const char* file;    // created as a file, when set
    const char* folder;  // created as a folder, when set
    bool want;
  };
  // Names match without regard to case, and the entry must be a file. A folder whose name differs
  // from the file's in case alone must not hide it, whichever is listed first.
  const Case cases[] = {
      {"no BattlEye folder", nullptr, nullptr, false},
      {"the file", "BEClient_x64.dll", nullptr, true},
      {"only a folder of that name", nullptr, "beclient_x64.dll", false},
      {"a folder and a file", "BECLIENT_X64.DLL", "beclient_x64.dll", true},
      {"another name", "beclient.dll", nullptr, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const DayzInstall install{dir.path(), dir / "DayZ", {}, std::nullopt};
    fs::create_directories(install.game_dir);
    if (c.file) put_file(install.game_dir / "BattlEye" / c.file, "x");
    if (c.folder) fs::create_directories(install.game_dir / "BattlEye" / c.folder / "inner");
    EXPECT_EQ(battleye_files_present(install), c.want) << c.name;
  }
}

TEST(ReadMaxMapCount, FileReader) {
  TempDir dir;
  // Blanks around the number and a leading plus are accepted; a minus, letters or no digits give
  // nullopt, the same as a missing file.
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
      {"65530\n", 65530},
      {"  1048576 \n\n", 1048576},
      {"+7", 7},
      {"abc\n", std::nullopt},
      {"", std::nullopt},
      {"-1\n", std::nullopt},
      {std::nullopt, std::nullopt},  // no file
  };
  for (const auto& [text, want] : cases) {
    // Clears the file of the previous case, or the last case would read "-1\n" instead of finding
    // no file.
    fs::remove(dir / "max_map_count");
    if (text) put_file(dir / "max_map_count", *text);
    EXPECT_EQ(read_max_map_count(dir / "max_map_count"), want) << text.value_or("(none)");
  }
  // The real file reads on any Linux machine.
  EXPECT_TRUE(read_max_map_count().has_value());
}

// Relative, so it can hang under the library or the Steam root. STEAM_COMPAT_DATA_PATH stands for
// the part up to 221100, which is why the environment case starts at pfx.
constexpr const char* profile = "steamapps/compatdata/221100/pfx/drive_c/users/steamuser/AppData/Local/DayZ";

void put_dump(const fs::path& folder, const std::string& name, time_t when) {
  put_file(folder / name, "MDMP");
  set_mtime(folder / name, {when, 0});
}

std::vector<CrashDumpEntry> sorted(std::vector<CrashDumpEntry> v) {
  // A directory is listed in no fixed order. Names compare byte by byte, so the capital D comes
  // before the small b.
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return v;
}

TEST(ListCrashDumps, ProfileFolderInThePrefix) {
  FakeHome home;
  ScopedEnv no_prefix("STEAM_COMPAT_DATA_PATH", std::nullopt);
  const fs::path root = home.steam_root(".local/share/Steam");
  const fs::path lib = home / "Lib";
  const DayzInstall install{lib, lib / "steamapps/common/DayZ", {}, std::nullopt};

  EXPECT_EQ(list_crash_dumps(install), std::vector<CrashDumpEntry>{}) << "no folder anywhere";

  // Below the Steam root, when neither the library nor the variable has one.
  put_dump(root / profile, "root.mdmp", 1'700'000'000);
  EXPECT_EQ(list_crash_dumps(install), (std::vector<CrashDumpEntry>{{"root.mdmp", 1'700'000'000}}));

  const fs::path prefix = home / "prefix";
  put_dump(prefix / "pfx/drive_c/users/steamuser/AppData/Local/DayZ", "env.mdmp", 1'700'000'001);
  {
    // Still set when the library gets its own dumps below, so that step shows the library winning
    // over the variable. One folder is listed, not a merge: env.mdmp and root.mdmp drop out.
    ScopedEnv with_prefix("STEAM_COMPAT_DATA_PATH", prefix.string());
    EXPECT_EQ(list_crash_dumps(install), (std::vector<CrashDumpEntry>{{"env.mdmp", 1'700'000'001}}));

    // The library's own prefix comes first.
    put_dump(lib / profile, "DayZ_x64_2024.MDMP", 1'700'000'002);
    put_dump(lib / profile, "b.mdmp", 1'700'000'003);
    // Neither of the next two may be listed: the name has to end in .mdmp, in small or capital
    // letters, and one in the middle does not count.
    put_file(lib / profile / "script.log", "x");
    put_file(lib / profile / "notes.mdmp.txt", "x");
    EXPECT_EQ(sorted(*list_crash_dumps(install)),
              (std::vector<CrashDumpEntry>{{"DayZ_x64_2024.MDMP", 1'700'000'002},
                                           {"b.mdmp", 1'700'000'003}}));
  }
}

TEST(ListCrashDumps, EmptyFolderAndUnlistableFolder) {
  FakeHome home;
  ScopedEnv no_prefix("STEAM_COMPAT_DATA_PATH", std::nullopt);
  const fs::path lib = home / "Lib";
  const DayzInstall install{lib, lib / "steamapps/common/DayZ", {}, std::nullopt};
  fs::create_directories(lib / profile);
  EXPECT_EQ(list_crash_dumps(install), std::vector<CrashDumpEntry>{});
  // A file where the folder should be cannot be listed.
  fs::remove(lib / profile);
  put_file(lib / profile, "x");
  // nullopt says the folder could not be read; an empty list says there was nothing to list, as
  // for the empty folder above.
  EXPECT_EQ(list_crash_dumps(install), std::nullopt);
}

}  // namespace
}  // namespace kelo
