/*
 * Checks how a game start is prepared: link_mod_folders places @id links to the mods in the game
 * folder, and start_game makes such links and builds a Steam command from them and the connect
 * arguments, native or Flatpak. start_game gives the command back without running it;
 * spawn_detached runs it in the one test that needs a live process. The tests work in a temporary
 * Steam library, with a fake steam on PATH where the native client is used.
 */
#include "platform/game_start.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/connect_arguments.hpp"
#include "platform/detached_spawn.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakePrograms;
using testing::TempDir;

// A Steam library with the game folder at steamapps/common/DayZ.
struct Library {
  TempDir dir;
  // Built from dir, so dir has to stay declared before it: members are initialised in declaration
  // order.
  fs::path game = dir / "steamapps/common/DayZ";
  Library() { fs::create_directories(game); }
  fs::path content(const std::string& id) const { return dir.path() / "steamapps/workshop/content/221100" / id; }
};

std::string link_text(const fs::path& p) { return fs::read_symlink(p).string(); }

ino_t inode(const fs::path& p) {
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and fail for @111, whose target does not
  // exist.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

TEST(LinkModFolders, KeepsRightLinksReplacesWrongOnesMakesMissingOnes) {
  Library lib;
  fs::create_directories(lib.content("444"));
  fs::create_symlink("../../workshop/content/221100/111", lib.game / "@111");  // target missing
  // A doubled and a trailing slash still name the same folder, so this link counts as right and
  // keeps its own spelling.
  fs::create_symlink("../..//workshop/content/221100/222/", lib.game / "@222");
  // Wrong for being absolute; the one below has the right form but leads to another mod's id.
  fs::create_symlink("/srv/mods/333", lib.game / "@333");
  fs::create_symlink("../../workshop/content/221100/999", lib.game / "@334");
  const auto kept_111 = inode(lib.game / "@111");
  const auto kept_222 = inode(lib.game / "@222");

  // The repeated 111 gives its name a second time, in its place, rather than being merged.
  const auto names = link_mod_folders(lib.game, {"111", "222", "333", "334", "444", "111"});
  ASSERT_TRUE(names.has_value()) << names.error();
  EXPECT_THAT(*names, ElementsAre("@111", "@222", "@333", "@334", "@444", "@111"));

  EXPECT_EQ(inode(lib.game / "@111"), kept_111);
  EXPECT_EQ(inode(lib.game / "@222"), kept_222);
  EXPECT_EQ(link_text(lib.game / "@222"), "../..//workshop/content/221100/222/");
  EXPECT_EQ(link_text(lib.game / "@333"), "../../workshop/content/221100/333");
  EXPECT_EQ(link_text(lib.game / "@334"), "../../workshop/content/221100/334");
  EXPECT_EQ(link_text(lib.game / "@444"), "../../workshop/content/221100/444");
  // Relative, so it leads to the Workshop folder of the same library.
  EXPECT_TRUE(fs::equivalent(lib.game / "@444", lib.content("444")));
}

TEST(LinkModFolders, Refusals) {
  Library lib;
  fs::create_directories(lib.game / "@555");
  testing::write_file(lib.game / "@556", "a file");
  for (const char* blocked : {"555", "556"}) {
    SCOPED_TRACE(blocked);
    // The middle id is the obstacle, so the outcome shows both sides of the stop: 666 is linked,
    // 777 is never reached.
    const auto names = link_mod_folders(lib.game, {"666", blocked, "777"});
    ASSERT_FALSE(names.has_value());
    EXPECT_EQ(names.error(), (lib.game / ("@" + std::string(blocked))).string() + " exists and is not a link");
  }
  EXPECT_EQ(link_text(lib.game / "@666"), "../../workshop/content/221100/666");  // made before the stop
  // symlink_status is needed because @777 would have no target: plain exists would follow a link
  // made by mistake and still say false.
  EXPECT_FALSE(fs::exists(fs::symlink_status(lib.game / "@777")));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(lib.game / "@555")));

  // Ids that are not Workshop ids never reach a path; nothing is touched.
  for (const char* id : {"../../../etc", "12a", "", "-5", "18446744073709551616", "1 2"}) {
    SCOPED_TRACE(id);
    // 888 is valid and comes first, yet gets no link: the whole list is checked before the first
    // link is made.
    const auto names = link_mod_folders(lib.game, {"888", id});
    ASSERT_FALSE(names.has_value());
    EXPECT_EQ(names.error(), "not a Workshop id");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(lib.game / "@888")));

  const fs::path missing = lib.dir / "no/such/game";
  const auto names = link_mod_folders(missing, {"123"});
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error(), (missing / "@123").string() + ": No such file or directory (os error 2)");
}

TEST(StartGame, ArgumentVectors) {
  FakePrograms fakes;
  fakes.add("steam");  // on PATH, so the native client runs as the bare "steam"
  Library lib;
  Server server;
  server.id = "main";
  server.host = "203.0.113.7";
  server.port = 2302;
  Server locked = server;
  locked.password = "p4ss word";

  struct Case {
    const char* what;
    bool flatpak;
    Server server;
    std::optional<std::string> profile;
    std::vector<std::string> mods;
    std::vector<std::string> want;  // program first
  };
  // Fixed order: connect, port, password, name, mods. An absent part gives no argument at all, not
  // an empty one. Mods go into one argument, each with @ in front, joined by semicolons. Flatpak
  // changes just what stands before -applaunch.
  const std::vector<Case> cases{
      {"native, no mods", false, server, std::nullopt, {},
       {"steam", "-applaunch", "221100", "-nolauncher", "-connect=203.0.113.7", "-port=2302"}},
      // An order that neither a reversal nor a sort keeps, with a mod named twice.
      {"native, password, name, mods in their order", false, locked, "Survivor", {"333", "111", "222", "111"},
       {"steam", "-applaunch", "221100", "-nolauncher", "-connect=203.0.113.7", "-port=2302", "-password=p4ss word",
        "-name=Survivor", "-mod=@333;@111;@222;@111"}},
      {"flatpak, name only", true, server, "Survivor", {},
       {"flatpak", "run", "com.valvesoftware.Steam", "-applaunch", "221100", "-nolauncher", "-connect=203.0.113.7",
        "-port=2302", "-name=Survivor"}},
      {"flatpak, password and one mod", true, locked, std::nullopt, {"1559212036"},
       {"flatpak", "run", "com.valvesoftware.Steam", "-applaunch", "221100", "-nolauncher", "-connect=203.0.113.7",
        "-port=2302", "-password=p4ss word", "-mod=@1559212036"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameStart start{SteamInstall{lib.dir.path(), c.flatpak}, lib.game, connect_arguments(c.server, c.profile), {}};
    for (const auto& id : c.mods) start.mods.push_back(ModRef{id, "42"});
    const auto command = start_game(start);
    ASSERT_TRUE(command.has_value()) << command.error();
    std::vector<std::string> got{command->program};
    got.insert(got.end(), command->args.begin(), command->args.end());
    EXPECT_EQ(got, c.want);
  }
}

TEST(StartGame, SteamReceivesTheVectorThroughTheDetachedSpawn) {
  FakePrograms fakes;
  fakes.add("steam");
  Library lib;
  Server server;
  server.host = "play.example.org";
  server.port = 2402;
  // Characters a shell would act on. They must arrive unchanged inside one argument, which holds
  // when the program is started without a shell.
  server.password = "a;b $(reboot) \"x\"";
  GameStart start{SteamInstall{lib.dir.path(), false}, lib.game, connect_arguments(server, "Name With Spaces"),
                  {ModRef{"111", std::nullopt}, ModRef{"222", std::nullopt}}};
  auto command = start_game(start);
  ASSERT_TRUE(command.has_value()) << command.error();
  ASSERT_TRUE(spawn_detached(std::move(*command)).has_value());
  const auto runs = fakes.wait_for_runs("steam");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0].args, ElementsAre("-applaunch", "221100", "-nolauncher", "-connect=play.example.org",
                                        "-port=2402", "-password=a;b $(reboot) \"x\"", "-name=Name With Spaces",
                                        "-mod=@111;@222"));
  // Equal numbers mean the process leads its own group, so signals sent to the group of the
  // process that started it do not reach it.
  EXPECT_EQ(runs[0].process_group, runs[0].pid);
}

TEST(StartGame, ALinkFailureStartsNothing) {
  Library lib;
  fs::create_directories(lib.game / "@222");
  GameStart start{SteamInstall{lib.dir.path(), true}, lib.game, {"-connect=h", "-port=1"},
                  {ModRef{"111", std::nullopt}, ModRef{"222", std::nullopt}}};
  // The error takes the place of the command, so the caller has nothing to spawn.
  const auto command = start_game(start);
  ASSERT_FALSE(command.has_value());
  EXPECT_EQ(command.error(), (lib.game / "@222").string() + " exists and is not a link");
  // Links made before the failure stay; a later attempt finds them right and keeps them.
  EXPECT_EQ(link_text(lib.game / "@111"), "../../workshop/content/221100/111");
}

}  // namespace
}  // namespace kelo
