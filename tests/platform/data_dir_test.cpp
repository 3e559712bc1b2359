/*
 * Checks how the launcher's data folder is chosen from the environment and the user database, and
 * that neither choosing it nor starting the platform creates it. The first test passes every input
 * as an argument; the second changes the real environment for one call and puts it back.
 */
#include "platform/data_dir.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;

TEST(DataDir, FollowsXdgThenHomeThenTheUserDatabase) {
  const std::optional<std::string> from_db = "/db/home";
  const struct {
    std::optional<std::string_view> xdg, home;
    std::optional<std::string> db;
    std::optional<fs::path> dir;
  } cases[] = {
      {"/cfg", "/home/u", from_db, fs::path("/cfg/com.tamsu.kelolauncher")},
      {"/does/not/exist", std::nullopt, std::nullopt, fs::path("/does/not/exist/com.tamsu.kelolauncher")},
      {"relative/cfg", "/home/u", from_db, fs::path("/home/u/.config/com.tamsu.kelolauncher")},
      {"", "/home/u", from_db, fs::path("/home/u/.config/com.tamsu.kelolauncher")},
      {std::nullopt, "", from_db, fs::path("/db/home/.config/com.tamsu.kelolauncher")},
      {std::nullopt, std::nullopt, from_db, fs::path("/db/home/.config/com.tamsu.kelolauncher")},
      {"relative", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The database home is handed over as a callable. A relative XDG path is passed over:
    // "relative/cfg" with home /home/u gives /home/u/.config.
    auto db = [&] { return c.db; };
    EXPECT_EQ(data_dir_from(c.xdg, c.home, db), c.dir)
        << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

TEST(DataDir, ResolvesFromTheEnvironmentWithoutCreatingAnything) {
  testing::TempDir dir;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied, because the pointer from getenv may no longer be valid after setenv. The variable is
  // restored before the first assertion, as a fatal one would leave the test early.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
  auto r = resolve_data_dir();
  if (saved)
    ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, dir / "cfg" / "com.tamsu.kelolauncher");
  EXPECT_FALSE(fs::exists(dir / "cfg"));
}

TEST(StartPlatform, CreatesNothingUntilTheFirstLogLine) {
  testing::TempDir dir;
  const auto data = dir / "data";
  {
    auto p = start_platform(data);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->data_dir, data);
    EXPECT_EQ(p->log.path, data / "logs" / "launcher.log");
    EXPECT_TRUE(p->client);
    EXPECT_FALSE(fs::exists(data));
    log_line(*p, "started");
  }
  // Checked after the block has destroyed the platform, so the test does not depend on the line
  // being on disk when log_line returns.
  EXPECT_TRUE(fs::exists(data / "logs" / "launcher.log"));
}

}  // namespace
}  // namespace kelo
