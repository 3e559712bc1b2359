// Our A2S reader and the gamedig npm package (an independent client) ask the same fake server
// and must read the same state and mod list. gamedig is installed from the npm registry into the
// build folder on first use; the test is skipped only when npm cannot reach the registry.
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/a2s_query.hpp"
#include "tests/support/a2s_bytes.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/fake_a2s.hpp"

// posix_spawnp takes the environment as an argument, and POSIX leaves it to the program to declare
// this variable.
extern char** environ;

namespace kelo {
namespace {

namespace fs = std::filesystem;
using namespace testing::a2s_bytes;
using testing::FakeA2sServer;
using testing::to_hex;
using json = nlohmann::json;

struct Ran {
  // Stays -1 when the pipe or the start failed, and is -1 too when a signal ended the child;
  // otherwise the exit code.
  int status = -1;
  testing::ChildOutput output;  // standard output and error together
};

Ran run(const std::vector<std::string>& argv) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the copies dup2 makes on 1 and 2 do not
  // carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // No input, so a program that asks a question gets end of file instead of waiting for ever.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Ran ran;
  if (rc != 0) {
    ::close(out[0]);
    ran.output.text = argv[0] + ": " + std::strerror(rc);
    return ran;
  }
  std::array<char, 4096> buf{};
  // End of file comes when the last write end is closed, so the parent had to close its own copy
  // first or this loop would never end. Reading before waitpid matters too: a child with more
  // output than the pipe holds would block and never exit.
  while (true) {
    const auto got = ::read(out[0], buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    ran.output.text.append(buf.data(), static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

bool registry_unreachable(const std::string& npm_output) {
  // Plain text search. An npm failure without one of these signs fails the test instead of
  // skipping it.
  for (const char* sign : {"ENOTFOUND", "EAI_AGAIN", "ECONNREFUSED", "ECONNRESET", "ETIMEDOUT", "ENETUNREACH",
                           "EHOSTUNREACH", "network request", "socket hang up"}) {
    if (npm_output.find(sign) != std::string::npos) return true;
  }
  return false;
}

TEST(GamedigAgreement, SameStateAndModsAsAnIndependentClient) {
  const fs::path folder = fs::path(KELO_TEST_BUILD_DIR) / "gamedig";
  // Its presence marks a finished install, so later runs do without npm.
  if (!fs::exists(folder / "node_modules/gamedig/package.json")) {
    fs::create_directories(folder);
    const auto npm = run({"npm", "install", "--prefix", folder.string(), "--no-audit", "--no-fund", "--no-save",
                          "--fetch-retries=1", "--fetch-timeout=30000", "gamedig@5"});
    if (npm.status != 0 && registry_unreachable(npm.output.text)) {
      GTEST_SKIP() << "npm cannot reach the registry, gamedig is not installed:\n" << npm.output;
    }
    ASSERT_EQ(npm.status, 0) << npm.output;
  }

  // Real DayZ servers put the mod-list chunks first, in order; gamedig relies on that.
  const std::vector<Mod> mods{{0x01020304, 1559212036, "CF"},
                              {0xff00ff00, 2545327648, "Dabs Framework"},
                              {0x00000101, 1564026768, "Community-Online-Tools \xc3\xa9"}};
  const auto escaped = escape_blob(mod_blob(mods, false, 0x0001) + std::string(1, '\0'));
  std::vector<std::pair<std::string, std::string>> rules;
  // Each rule holds up to 40 bytes of the escaped blob. The first byte of its name counts from 1:
  // bytes 0 to 39 go under 1, 40 to 79 under 2, and substr shortens the last piece.
  for (std::size_t at = 0, n = 1; at < escaped.size(); at += 40, ++n) {
    rules.emplace_back(std::string{static_cast<char>(n), '\x04'}, escaped.substr(at, 40));
  }
  rules.emplace_back("allowedBuild", "0");
  rules.emplace_back("dedicated", "1");
  Info in;
  in.extra = extra_with_keywords("battleye,no3rd,privHive,etm4.000000,entm8.000000,12:34");
  FakeA2sServer server(json{{"info", to_hex(info_payload(in))},
                            {"rules", to_hex(rules_payload(rules))},
                            {"challenge", "4b454c4f"},
                            {"split", 90}});

  const auto ours = query_info_and_mods("127.0.0.1", server.port());
  ASSERT_TRUE(ours.has_value()) << ours.error();

  const auto node = run({"node", std::string(KELO_TEST_SOURCE_DIR) + "/support/gamedig_query.mjs", folder.string(),
                         "127.0.0.1", std::to_string(server.port())});
  ASSERT_EQ(node.status, 0) << node.output;
  const auto& said = node.output.text;
  // Parsing starts at the last brace before the first "name", so lines printed ahead of the JSON
  // are skipped. This needs name to stand before any nested object, and text after the JSON would
  // make parse throw.
  const auto theirs = json::parse(said.substr(said.rfind('{', said.find("\"name\""))));

  EXPECT_EQ(theirs["name"], ours->info.name);
  EXPECT_EQ(theirs["map"], ours->info.map);
  EXPECT_EQ(theirs["players"], ours->info.players);
  EXPECT_EQ(theirs["max_players"], ours->info.max_players);
  EXPECT_EQ(theirs["version"], ours->info.version);
  EXPECT_EQ(theirs["time"], "12:34");
  // 12:34 is minute 12 * 60 + 34 = 754 of the day; 4.000000 and 8.000000 from the keywords become
  // 40 and 80.
  EXPECT_EQ(ours->info.world_time, (WorldTime{754, 40, 80}));
  // gamedig lists the mods in the server's order; ours come last first.
  ASSERT_EQ(theirs["mods"].size(), ours->mods.size());
  // Fixes the count, so that two empty lists cannot agree.
  ASSERT_EQ(ours->mods.size(), 3u);
  for (std::size_t i = 0; i < ours->mods.size(); ++i) {
    // With three mods, i = 0 takes our index 2 and i = 2 our index 0.
    const auto& mine = ours->mods[ours->mods.size() - 1 - i];
    EXPECT_EQ(theirs["mods"][i]["id"], mine.id) << i;
    EXPECT_EQ(theirs["mods"][i]["name"], mine.name) << i;
  }
}

}  // namespace
}  // namespace kelo
