/*
 * Checks how the Steam folder, its registry file and the command that starts Steam are found. The
 * lookup tests build a throwaway home with FakeHome, put Steam folders in it and compare what
 * find_steam and registry_vdf_path return. They pass no home path, so the fixture has to stay
 * alive while the lookup runs. The command test needs no home: it hands steam_command the install
 * and the places to search, and makes the files for them in a temporary folder.
 */
#include "platform/steam_install.hpp"

#include <gtest/gtest.h>

#include "tests/platform/steam_fixture.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::put_file;
using testing::ScopedEnv;

// Paths relative to home, from most to least preferred; the cases below pin this order for the
// pairs they set up.
constexpr const char* native = ".local/share/Steam";
constexpr const char* dot_steam = ".steam/steam";
constexpr const char* debian = ".steam/debian-installation";
constexpr const char* flatpak = ".var/app/com.valvesoftware.Steam/data/Steam";

TEST(FindSteam, CandidatesInOrder) {
  struct Case {
    const char* name;
    std::vector<const char*> roots;  // folders given a steamapps folder
    std::optional<const char*> want;
    bool want_flatpak = false;
  };
  // Where two folders are present the expected winner is made last, so a lookup that took the
  // oldest folder would fail.
  const Case cases[] = {
      {"native", {native}, native},
      {"dot steam", {dot_steam}, dot_steam},
      {"debian package", {debian}, debian},
      {"flatpak", {flatpak}, flatpak, true},
      {"native wins over flatpak", {flatpak, native}, native},
      {"dot steam wins over debian", {debian, dot_steam}, dot_steam},
      {"debian wins over flatpak", {flatpak, debian}, debian},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new home per case, so that folders made for one case cannot satisfy the next.
    FakeHome home;
    for (const char* r : c.roots) home.steam_root(r);
    const auto found = find_steam();
    if (!c.want) {
      EXPECT_EQ(found, std::nullopt) << c.name;
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.name;
    // Both sides are canonical, so a temporary folder that is itself reached through a link does
    // not break the comparison.
    EXPECT_EQ(found->root, fs::canonical(home / *c.want)) << c.name;
    EXPECT_EQ(found->flatpak, c.want_flatpak) << c.name;
  }
}

TEST(FindSteam, LinkedRootIsCanonical) {
  FakeHome home;
  // ~/.steam/steam links to a folder outside the usual places.
  const auto real = home.steam_root("games/SteamReal");
  fs::create_directories(home / ".steam");
  fs::create_directory_symlink(real, home / dot_steam);
  auto found = find_steam();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->root, fs::canonical(real));
  EXPECT_FALSE(found->flatpak);

  // The usual layout: the link points at ~/.local/share/Steam, which wins first either way.
  FakeHome usual;
  const auto share = usual.steam_root(native);
  fs::create_directories(usual / ".steam");
  fs::create_directory_symlink(share, usual / dot_steam);
  found = find_steam();
  ASSERT_TRUE(found.has_value());
  // Both candidates resolve to this same folder, so the link must not change the answer.
  EXPECT_EQ(found->root, fs::canonical(share));
}

TEST(FindSteam, FolderWithoutSteamappsIsSkipped) {
  FakeHome home;
  // Two near misses that rank above the Debian folder: one has no steamapps, the other has a plain
  // file of that name. The lookup must go on past both.
  put_file(home / native / "steam.sh", "#!/bin/sh\n");
  put_file(home / dot_steam / "steamapps", "a file, not a folder");
  home.steam_root(debian);
  const auto found = find_steam();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->root, fs::canonical(home / debian));
}

TEST(FindSteam, NoHome) {
  FakeHome home;
  home.steam_root(native);
  {
    // The block puts HOME back before the next step sets it to an empty string, which must also
    // count as no home although a native root exists.
    ScopedEnv unset("HOME", std::nullopt);
    EXPECT_EQ(find_steam(), std::nullopt);
    EXPECT_EQ(registry_vdf_path(false), std::nullopt);
  }
  ScopedEnv empty("HOME", "");
  EXPECT_EQ(find_steam(), std::nullopt);
}

TEST(RegistryVdfPath, NativeAndFlatpak) {
  FakeHome home;
  // Neither registry file is created here, so the path is expected whether or not the file exists.
  EXPECT_EQ(registry_vdf_path(false), home.path() / ".steam/registry.vdf");
  EXPECT_EQ(registry_vdf_path(true),
            home.path() / ".var/app/com.valvesoftware.Steam/.steam/registry.vdf");
}

TEST(SteamCommand, ProgramChoice) {
  testing::TempDir dir;
  const fs::path root = dir / "root";
  const fs::path bin1 = dir / "bin1", bin2 = dir / "bin2", fixed = dir / "games/steam";
  fs::create_directories(bin1 / "steam");  // a folder named steam does not count
  put_file(bin2 / "steam", "#!/bin/sh\n");  // not executable: only its kind is tested
  put_file(root / "steam.sh", "#!/bin/sh\n");
  put_file(fixed, "#!/bin/sh\n");
  const fs::path nowhere = dir / "missing";
  // The double colon makes an empty PATH entry, which the search has to get past to reach bin2.
  const std::string path_with = bin1.string() + "::" + bin2.string();

  struct Case {
    const char* name;
    SteamInstall install;
    SteamProgramPlaces places;
    std::string program;
  };
  // The cases take away one place at a time: PATH, the fixed program, then steam.sh in the root.
  // With nothing left the bare name is still returned, so "steam" is the answer in both the first
  // and the last case.
  const Case cases[] = {
      {"steam on PATH stays a bare name", {root, false}, {path_with, fixed}, "steam"},
      {"fixed program next", {root, false}, {bin1.string(), fixed}, fixed.string()},
      {"no PATH at all", {root, false}, {std::nullopt, fixed}, fixed.string()},
      {"steam.sh of the root", {root, false}, {bin1.string(), nowhere}, (root / "steam.sh").string()},
      {"nothing found", {nowhere, false}, {bin1.string(), nowhere}, "steam"},
  };
  for (const Case& c : cases) {
    const ChildCommand command = steam_command(c.install, c.places);
    EXPECT_EQ(command.program, c.program) << c.name;
    EXPECT_TRUE(command.args.empty()) << c.name;
  }
  // The flatpak flag outranks a steam on PATH and a fixed program, both of which are present here.
  const ChildCommand flat = steam_command(SteamInstall{root, true}, {path_with, fixed});
  EXPECT_EQ(flat.program, "flatpak");
  EXPECT_EQ(flat.args, (std::vector<std::string>{"run", "com.valvesoftware.Steam"}));
}

}  // namespace
}  // namespace kelo
