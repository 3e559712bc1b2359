#include "platform/signin_key_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/data_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kKey = "kELO-key_0123456789abcdefghijklmnopqrstuvwxyz";

bool private_file(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
}

// No session bus at all, so no Secret Service can answer (and none is started).
void without_session_bus(const TempDir& runtime) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
}

TEST(SigninKeyStore, WithoutASecretServiceTheKeyGoesToAPrivateFile) {
  TempDir dir, runtime;
  without_session_bus(runtime);
  ASSERT_FALSE(secret_service_answers());
  DataHome home{{}, dir / "data"};
  const auto file = dir / "data" / "signin.key";

  ASSERT_TRUE(store_signin_key(home, kKey));
  EXPECT_EQ(read_file(file), kKey);
  EXPECT_TRUE(private_file(file));
  auto restored = restore_signin_key(home);
  EXPECT_EQ(restored.key, kKey);
  EXPECT_TRUE(restored.problems.empty());
  EXPECT_EQ(current_key(signin_state_from_key_file(true, home)), (KeyCopy{kKey, 1}));

  ASSERT_TRUE(store_signin_key(home, std::nullopt));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(restore_signin_key(home).key);
  EXPECT_TRUE(store_signin_key(home, std::nullopt));
}

TEST(SigninKeyStore, StartWithoutASiteNeitherReadsNorRemovesTheFile) {
  TempDir dir, runtime;
  without_session_bus(runtime);
  DataHome home{{}, dir.path()};
  write_file(dir / "signin.key", kKey);
  const auto session = signin_state_from_key_file(false, home);
  EXPECT_EQ(sign_in_status(session), (SignInStatus{false, SignInState::SignedOut, std::nullopt}));
  EXPECT_EQ(read_file(dir / "signin.key"), kKey);
}

TEST(SigninKeyStore, AnUnreadableKeyFileIsLoggedAndStartsSignedOut) {
  TempDir dir, runtime;
  without_session_bus(runtime);
  {
    auto log = start_log_writer(dir / "logs");
    ASSERT_TRUE(log);
    DataHome home{*log, dir.path()};
    fs::create_directory(dir / "signin.key");
    const auto session = signin_state_from_key_file(true, home);
    EXPECT_FALSE(current_key(session));
    EXPECT_EQ(session.generation, 1u);
  }
  const std::string log = read_file(dir / "logs" / "launcher.log");
  EXPECT_NE(log.find(" steam sign-in: key file not read: "), std::string::npos) << log;
  EXPECT_TRUE(fs::is_directory(dir / "signin.key"));
}

// The keyring scenario runs in fresh processes of this program on a private session bus with an
// unlocked gnome-keyring: each step below is one process, so what the next one finds can only
// have come from the keyring.
TEST(SigninKeyStore, WithASecretServiceTheKeyLivesInTheKeyring) {
  TempDir home_dir, runtime, data;
  ::chmod(runtime.path().c_str(), 0700);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string command = fmt::format(
      "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME='{}' XDG_RUNTIME_DIR='{}' "
      "KELO_KEYRING_DATA='{}' dbus-run-session -- sh -c '"
      "printf keyring-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90; "
      "for step in store restore clear; do KELO_KEYRING_STEP=$step \"$0\" "
      "--gtest_filter=SigninKeyringStep.Run || exit 1; done' '{}' 2>&1",
      home_dir.path().string(), runtime.path().string(), data.path().string(), self.string());
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << out;
  std::size_t passed = 0;
  for (auto at = out.find("[  PASSED  ] 1 test"); at != std::string::npos;
       at = out.find("[  PASSED  ] 1 test", at + 1)) {
    ++passed;
  }
  EXPECT_EQ(passed, 3u) << out;
  EXPECT_EQ(out.find("SKIPPED ]"), std::string::npos) << out;
  EXPECT_EQ(out.find(kKey), std::string::npos);
}

// One step of the keyring scenario above; does nothing unless started by it.
TEST(SigninKeyringStep, Run) {
  const char* step = std::getenv("KELO_KEYRING_STEP");
  const char* data = std::getenv("KELO_KEYRING_DATA");
  if (!step || !data) GTEST_SKIP() << "a step of the keyring scenario";
  ASSERT_TRUE(secret_service_answers());
  DataHome home{{}, data};
  const auto file = fs::path(data) / "signin.key";
  const std::string s = step;
  if (s == "store") {
    // A file left from a time without a keyring goes once the keyring holds the key.
    write_file(file, "an-older-key-from-the-file-0123456789");
    ASSERT_TRUE(store_signin_key(home, kKey));
    EXPECT_FALSE(fs::exists(file));
  } else if (s == "restore") {
    auto restored = restore_signin_key(home);
    EXPECT_EQ(restored.key, kKey);
    EXPECT_TRUE(restored.problems.empty());
    EXPECT_EQ(current_key(signin_state_from_key_file(true, home)), (KeyCopy{kKey, 1}));
    // Another data directory is another item.
    EXPECT_FALSE(restore_signin_key(DataHome{{}, fs::path(data) / "other"}).key);
  } else if (s == "clear") {
    write_file(file, kKey);
    ASSERT_TRUE(store_signin_key(home, std::nullopt));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(restore_signin_key(home).key);
    EXPECT_TRUE(store_signin_key(home, std::nullopt));
  } else {
    FAIL() << "unknown step " << s;
  }
}

}  // namespace
}  // namespace kelo
