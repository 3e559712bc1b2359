/*
 * Loads and saves the sign-in key against real files in a temporary data folder. A load has three
 * outcomes that the tests keep apart: a key, nothing (no file, or content that is no valid key),
 * and an error. Saving a key writes signin.key, and saving nothing removes it. An injected rename
 * fault shows what a failed save leaves behind.
 */
#include "platform/signin_key_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fault_injection.hpp"
#include "platform/platform.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// 26 letters, two signs and 4 digits make exactly 32 characters, so substr(1) below has 31 and is
// one too short.
const std::string key32 = "abcdefghijklmnopqrstuvwxyz-_0123";

TEST(SigninKey, ReadsOnlyAValidKey) {
  const struct {
    std::string content;
    std::optional<std::string> key;
  } cases[] = {
      {key32 + "\n", key32},
      {"  " + key32 + "X\r\n", key32 + "X"},
      {key32.substr(1), std::nullopt},
      {key32 + ".", std::nullopt},
      {key32 + "\xff", std::nullopt},
      {std::string(300, 'k'), std::nullopt},
      {std::string(5000, 'k'), std::nullopt},
  };
  TempDir dir;
  Platform p;
  p.data_dir = dir.path();
  for (const auto& c : cases) {
    write_file(dir / "signin.key", c.content);
    auto r = load_signin_key(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.key) << c.content.substr(0, 40);
  }
  fs::remove(dir / "signin.key");
  auto missing = load_signin_key(p);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // A folder under the key's name is an error, unlike a missing file, which is a success holding
  // nothing.
  fs::create_directory(dir / "signin.key");
  EXPECT_FALSE(load_signin_key(p));
}

TEST(SigninKey, IsSavedPrivatelyAndRemovedWithNothing) {
  TempDir dir;
  Platform p;
  p.data_dir = dir / "data";
  ASSERT_TRUE(save_signin_key(p, key32));
  const auto path = dir / "data" / "signin.key";
  EXPECT_EQ(read_file(path), key32);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // No bit may be set for the group or others.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(st.st_mode & 0600, 0600u);

  ASSERT_TRUE(save_signin_key(p, std::nullopt));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(save_signin_key(p, std::nullopt));
}

TEST(SigninKey, AFailedRenameKeepsTheOldKey) {
  TempDir dir;
  Platform p;
  p.data_dir = dir.path();
  ASSERT_TRUE(save_signin_key(p, key32));
  {
    testing::InjectFault inject({testing::Step::Rename});
    EXPECT_FALSE(save_signin_key(p, key32 + "new"));
  }
  EXPECT_EQ(read_file(dir / "signin.key"), key32);
  // A single entry means the failed save left no temporary file beside the key.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kelo
