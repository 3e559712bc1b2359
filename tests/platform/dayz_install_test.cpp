/*
 * Builds small Steam trees on disk and checks how the library list, the game's manifest and the
 * content log are read into an installation and its state. library_entry and write_library_list
 * produce libraryfolders.vdf, and put_game writes a manifest with or without the game's
 * executable. library_folders is tested alone first; find_dayz is then run on the same kind of
 * tree, taking the first library that really holds the game. Later writes in a test replace
 * earlier files, so the order of the steps matters.
 */
#include "platform/dayz_install.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/platform/steam_fixture.hpp"

namespace kelo {

// GoogleTest finds this through the namespace of DayzState, so it has to stay in kelo and outside
// the unnamed namespace below.
void PrintTo(const DayzState& s, std::ostream* os) {
  *os << dayz_state_name(s.kind) << "(" << s.size << ")";
}

namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::TempDir;

// The path goes in unescaped, so it must not contain quotes or backslashes. Doubled braces are
// fmt's way to write a single one.
std::string library_entry(std::string_view key, const fs::path& path) {
  return fmt::format("\t\"{}\"\n\t{{\n\t\t\"path\"\t\t\"{}\"\n\t\t\"label\"\t\t\"\"\n\t}}\n", key,
                     path.string());
}

void write_library_list(const fs::path& root, std::string_view body,
                        std::string_view top = "libraryfolders") {
  put_file(root / "steamapps/libraryfolders.vdf", fmt::format("\"{}\"\n{{\n{}}}\n", top, body));
}

TEST(LibraryFolders, RootFirstThenTheListWithoutDuplicates) {
  TempDir dir;
  const fs::path root = dir / "Steam", lib = dir / "games/Lib", other = dir / "Other";
  fs::create_directories(root / "steamapps");
  fs::create_directories(lib);
  fs::create_directory_symlink(lib, dir / "LibLink");

  EXPECT_EQ(library_folders(root), std::vector<fs::path>{root}) << "no list";

  // Entry 0 repeats the root, 2 is a text, and the path in 3 is a section instead of a text. Entry
  // 5 canonicalizes to the same folder as the link in 1, 6 is the root again written with a dot,
  // and 7 repeats 4. That leaves the root, the link and the missing folder.
  write_library_list(root, library_entry("0", root) + library_entry("1", dir / "LibLink") +
                               "\t\"2\"\t\t\"a text entry\"\n" + "\t\"3\"\n\t{\n\t\t\"path\" { }\n\t}\n" +
                               library_entry("4", other) + library_entry("5", lib) +
                               library_entry("6", root / "." / "") + library_entry("7", other));
  // The link is listed as written, in the place of its first listing; the missing folder stays,
  // since only folders that are equal or canonicalize alike are duplicates.
  EXPECT_EQ(library_folders(root), (std::vector<fs::path>{root, dir / "LibLink", other}));

  write_library_list(root, library_entry("0", lib), "LibraryFolders");
  EXPECT_EQ(library_folders(root), (std::vector<fs::path>{root, lib})) << "key case";

  // No wrapping section here: the numbered entries stand at the top level and are still read.
  put_file(root / "steamapps/libraryfolders.vdf", library_entry("0", lib) + library_entry("1", other));
  EXPECT_EQ(library_folders(root), (std::vector<fs::path>{root, lib, other})) << "other top key";

  // Once the libraryfolders key exists, even as a text, the entries beside it are not used, so /x
  // does not appear.
  put_file(root / "steamapps/libraryfolders.vdf", "\"libraryfolders\" \"text\" \"0\" { \"path\" \"/x\" }");
  EXPECT_EQ(library_folders(root), std::vector<fs::path>{root}) << "list is a text";

  put_file(root / "steamapps/libraryfolders.vdf", "\"libraryfolders\" {");
  EXPECT_EQ(library_folders(root), std::vector<fs::path>{root}) << "damaged";

  // Folders that do not exist are equal only by their components.
  write_library_list(root, library_entry("0", dir / "gone/lib") + library_entry("1", dir / "gone//./lib/") +
                               library_entry("2", dir / "gone/x/../lib"));
  // Doubled slashes, a dot and a trailing slash do not make a different folder, but ".." is not
  // resolved for a folder that is missing, so the third entry stays.
  EXPECT_EQ(library_folders(root), (std::vector<fs::path>{root, dir / "gone/lib", dir / "gone/x/../lib"}));
}

TEST(LibraryFolders, OnlyTheFirst64EntriesAreExamined) {
  TempDir dir;
  const fs::path root = dir / "Steam";
  std::string body;
  std::vector<fs::path> want{root};
  for (int i = 0; i < 70; ++i) {
    const fs::path lib = dir / fmt::format("lib{}", i);
    body += library_entry(std::to_string(i), lib);
    // Entries 0 to 63 are expected after the root, 65 folders in all; 64 to 69 are dropped
    // although they are well formed.
    if (i < 64) want.push_back(lib);
  }
  write_library_list(root, body);
  EXPECT_EQ(library_folders(root), want);
}

// A library holding a DayZ manifest with these StateFlags and BytesToDownload texts (left out
// when empty) and, unless `files` is false, the game's files.
void put_game(const fs::path& library, std::string_view flags, std::string_view bytes = "",
              bool files = true) {
  std::string body = "\t\"appid\"\t\t\"221100\"\n\t\"installdir\"\t\t\"DayZ\"\n";
  if (!flags.empty()) body += fmt::format("\t\"StateFlags\"\t\t\"{}\"\n", flags);
  if (!bytes.empty()) body += fmt::format("\t\"BytesToDownload\"\t\t\"{}\"\n", bytes);
  put_file(library / "steamapps/appmanifest_221100.acf", "\"AppState\"\n{\n" + body + "}\n");
  // DayZ_BE.exe is the file whose presence marks the game as installed; its content plays no part
  // in these tests.
  if (files) put_file(library / "steamapps/common/DayZ/DayZ_BE.exe", "MZ");
}

TEST(ReadDayzInstall, FirstLibraryWithTheGameFiles) {
  TempDir dir;
  const fs::path root = dir / "Steam", second = dir / "Second";
  put_game(root, "4", "", false);  // a stale manifest without the game
  put_game(second, "4");
  write_library_list(root, library_entry("0", root) + library_entry("1", second));
  // The root comes first and has a manifest, but no game files, so the search must go on to the
  // second library.
  auto found = find_dayz(root);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->library, second);
  EXPECT_EQ(found->game_dir, second / "steamapps/common/DayZ");
  EXPECT_EQ(found->state, (DayzState{DayzStateKind::UpToDate}));
  EXPECT_EQ(found->state_flags, 4u);

  // Manifests that do not name a folder are skipped the same way.
  put_file(second / "steamapps/appmanifest_221100.acf", "\"AppState\" { \"installdir\" { } }");
  EXPECT_EQ(find_dayz(root), std::nullopt);
  put_file(second / "steamapps/appmanifest_221100.acf", "\"AppState\" \"DayZ\"");
  EXPECT_EQ(find_dayz(root), std::nullopt);
  // The closing brace of the section is missing, so the manifest counts as damaged even though
  // installdir can be seen in it.
  put_file(second / "steamapps/appmanifest_221100.acf", "\"AppState\" { \"installdir\" \"DayZ\" ");
  EXPECT_EQ(find_dayz(root), std::nullopt);
  fs::create_directories(second / "steamapps/common/Folder/DayZ_BE.exe");
  put_file(second / "steamapps/appmanifest_221100.acf", "\"AppState\" { \"installdir\" \"Folder\" }");
  EXPECT_EQ(find_dayz(root), std::nullopt) << "DayZ_BE.exe must be a file";
}

// The manifest's install folder is one folder under steamapps/common: a text that would lead
// elsewhere (up, to the root, or nowhere) names no installation, even where the game's files are.
TEST(ReadDayzInstall, TheInstallFolderIsOneNameUnderCommon) {
  TempDir dir;
  const fs::path root = dir / "Steam";
  // The executable is placed where several of the texts below really lead: "../../../Elsewhere"
  // from steamapps/common reaches the Elsewhere folder, and "../../." reaches the root. Without
  // these files the lookups would fail for lack of a game, and the test would prove nothing about
  // the name rule.
  put_file(root / "steamapps/common/DayZ/DayZ_BE.exe", "MZ");
  put_file(dir / "Elsewhere/DayZ_BE.exe", "MZ");
  put_file(root / "DayZ_BE.exe", "MZ");
  put_file(root / "steamapps/common/Nested/DayZ/DayZ_BE.exe", "MZ");
  const auto manifest = [&](std::string_view install_dir) {
    put_file(root / "steamapps/appmanifest_221100.acf",
             fmt::format("\"AppState\" {{ \"installdir\" \"{}\" \"StateFlags\" \"4\" }}", install_dir));
  };
  // Shows first that this manifest is accepted with a plain name, so the refusals that follow come
  // from the folder text alone.
  manifest("DayZ");
  ASSERT_TRUE(find_dayz(root).has_value());
  for (const std::string& install_dir : {std::string("../../../Elsewhere"), (dir / "Elsewhere").string(), std::string("../../."),
                                         std::string(".."), std::string("."), std::string(""),
                                         std::string("Nested/DayZ"), std::string("DayZ/")}) {
    manifest(install_dir);
    EXPECT_EQ(find_dayz(root), std::nullopt) << install_dir;
  }
}

TEST(ReadDayzInstall, StateFromManifestAndContentLog) {
  using K = DayzStateKind;
  // Lines are read newest first: the update line is the newer one here.
  const std::string applying =
      "[2024-05-01 10:00:00] AppID 221100 state changed : Update Required,Update Running,\n"
      "[2024-05-01 10:00:01] AppID 221100 App update changed : Staging,\n";
  const std::string downloading =
      "[2024-05-01 10:00:00] AppID 221100 state changed : Update Required,Update Running,\n";
  const std::string queued =
      "[2024-05-01 10:00:00] AppID 221100 state changed : Update Required,\n";
  struct Case {
    const char* name;
    std::string flags, bytes, log;
    DayzState want;
    // Empty when the flags are missing or not entirely a number: "4x" is not read as 4.
    std::optional<std::uint64_t> want_flags;
  };
  // A state found in the log goes before the manifest's flags. With flags 4 and a downloading log
  // the state is Downloading, but the size stays 0 despite the 5000 in the manifest, because the
  // flags themselves do not say downloading. In the last case the client version line is newer
  // than the queued line, so the latter belongs to an earlier run and flags 4 decide.
  const Case cases[] = {
      {"downloading with its size", "1026", "5000", "", {K::Downloading, 5000}, 1026},
      {"downloading without a size", "1026", "", "", {K::Downloading, 0}, 1026},
      {"unreadable size", "1026", "5e3", "", {K::Downloading, 0}, 1026},
      {"log says applying", "1026", "5000", applying, {K::Applying}, 1026},
      {"log and manifest say downloading", "1026", "5000", downloading, {K::Downloading, 5000}, 1026},
      {"only the log says downloading", "4", "5000", downloading, {K::Downloading, 0}, 4},
      {"flags not a number", "4x", "", "", {K::Unknown}, std::nullopt},
      {"flags missing, log tells", "", "", queued, {K::UpdateQueued}, std::nullopt},
      {"log of an older client run", "4", "", queued + "[t] ] Client version: 1\n", {K::UpToDate}, 4},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path root = dir / "Steam";
    put_game(root, c.flags, c.bytes);
    if (!c.log.empty()) put_file(root / "logs/content_log.txt", c.log);
    const auto found = find_dayz(root);
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(found->state, c.want) << c.name;
    EXPECT_EQ(found->state_flags, c.want_flags) << c.name;
  }
}

}  // namespace
}  // namespace kelo
