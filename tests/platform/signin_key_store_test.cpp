#include "platform/signin_key_store.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/data_home.hpp"
#include "platform/file_ops.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kKey = "kELO-key_0123456789abcdefghijklmnopqrstuvwxyz";
constexpr const char* kStepTest = "SigninKeyringStep.Run";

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

// With an unlocked keyring the key lives there, not in the file.
TEST(SigninKeyStore, WithASecretServiceTheKeyLivesInTheKeyring) {
  testing::run_steps_on_private_bus("printf keyring-password | keyring --unlock; step store; step restore; step clear",
                                    kStepTest, 3);
}

// A Secret Service that holds the bus name and never answers: restoring, storing and removing
// each give up within their bound, and the key goes to and comes from the file.
TEST(SigninKeyStore, ASecretServiceThatNeverAnswersCostsOneBoundAndTheFileServes) {
  testing::run_steps_on_private_bus("step silent", kStepTest, 1);
}

// A keyring with no default collection (no login keyring was ever made): the key goes to the file.
TEST(SigninKeyStore, AKeyringWithoutACollectionLeavesTheKeyToTheFile) {
  testing::run_steps_on_private_bus("keyring; step no-collection", kStepTest, 1);
}

// A locked login keyring at start: no unlock prompt, the locked item counts as absent and the
// file is read.
TEST(SigninKeyStore, ALockedKeyringIsPassedOverWithoutAPrompt) {
  testing::run_steps_on_private_bus(
      "printf keyring-password | keyring --unlock; step store; keyring --replace; step locked", kStepTest, 2);
}

// A scenario whose step skips (here the step no longer sees its data folder) fails, and the
// step's skip, quoted in the failure, must not make ctest read the scenario as skipped. The ctest
// test `private_bus_step_skip` runs this case through ctest and expects it to read as failed; on
// its own it does nothing.
TEST(SigninKeyStore, AScenarioWhoseStepSkipsFails) {
  if (!std::getenv("KELO_STEP_SKIP_PROBE")) GTEST_SKIP() << "run by the ctest test private_bus_step_skip";
  testing::run_steps_on_private_bus("unset KELO_BUS_DATA; step silent", kStepTest, 1);
}

// How long `action` took.
template <typename F>
std::chrono::milliseconds timed(F&& action) {
  const auto began = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
}

constexpr auto within_bound = keyring_wait + std::chrono::milliseconds(1500);

// One step of the keyring scenarios above; does nothing unless started by them.
TEST(SigninKeyringStep, Run) {
  const auto step = testing::bus_step();
  if (!step) GTEST_SKIP() << "a step of the keyring scenarios";
  const fs::path data = testing::bus_step_data();
  const auto file = data / "signin.key";
  const std::string s = *step;
  if (s == "store") {
    ASSERT_TRUE(secret_service_answers());
    DataHome home{{}, data};
    // A file left from a time without a keyring goes once the keyring holds the key.
    write_file(file, "an-older-key-from-the-file-0123456789");
    ASSERT_TRUE(store_signin_key(home, kKey));
    EXPECT_FALSE(fs::exists(file));
    // A key file that cannot be removed (a folder with something in it) costs a line, not the
    // sign-in: the keyring holds the key.
    const fs::path blocked = data / "blocked";
    fs::create_directories(blocked / "signin.key" / "in-the-way");
    {
      auto log = start_log_writer(blocked / "logs");
      ASSERT_TRUE(log);
      EXPECT_TRUE(store_signin_key(DataHome{*log, blocked}, kKey));
    }
    EXPECT_NE(read_file(blocked / "logs" / "launcher.log").find(" steam sign-in: old key file not removed: "),
              std::string::npos);
    // A key file that cannot be removed but can be written is emptied: the next start must not
    // take its older key over the keyring's.
    write_file(file, "an-older-key-from-the-file-0123456789");
    file_ops().unlink = [](const char*) {
      errno = EACCES;
      return -1;
    };
    const auto stored = store_signin_key(home, kKey);
    file_ops() = real_file_ops();
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(restore_signin_key(home).key, kKey);
    fs::remove(file);
  } else if (s == "restore") {
    DataHome home{{}, data};
    auto restored = restore_signin_key(home);
    EXPECT_EQ(restored.key, kKey);
    EXPECT_TRUE(restored.problems.empty());
    EXPECT_EQ(current_key(signin_state_from_key_file(true, home)), (KeyCopy{kKey, 1}));
    // Another data directory is another item.
    EXPECT_FALSE(restore_signin_key(DataHome{{}, data / "other"}).key);
  } else if (s == "clear") {
    DataHome home{{}, data};
    write_file(file, kKey);
    ASSERT_TRUE(store_signin_key(home, std::nullopt));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(restore_signin_key(home).key);
    EXPECT_TRUE(store_signin_key(home, std::nullopt));
  } else if (s == "silent" || s == "no-collection" || s == "locked") {
    if (s == "silent") testing::start_silent_secret_service();
    const std::string bound_text = "no answer within 2 s";
    {
      auto log = start_log_writer(data / "logs");
      ASSERT_TRUE(log);
      DataHome home{*log, data};
      if (s == "locked") {
        // The keyring's item is locked: passed over at once, and no unlock prompt is asked for
        // (the prompter here would never answer).
        const auto prompts = testing::start_silent_service("org.gnome.keyring.SystemPrompter");
        RestoredKey restored;
        EXPECT_LT(timed([&] { restored = restore_signin_key(home); }), std::chrono::milliseconds(1500));
        EXPECT_FALSE(restored.key);
        EXPECT_TRUE(restored.problems.empty()) << restored.problems.front();
        EXPECT_EQ(prompts->load(), 0);
      }
      // The start: nothing in the file, so the keyring is asked (and, when silent, given up on).
      SignInSession session;
      EXPECT_LT(timed([&] { session = signin_state_from_key_file(true, home); }), within_bound);
      EXPECT_FALSE(current_key(session));
      // The sign-in's store: the key goes to the file.
      tl::expected<void, std::string> stored;
      EXPECT_LT(timed([&] { stored = store_signin_key(home, kKey); }), within_bound);
      ASSERT_TRUE(stored) << stored.error();
      EXPECT_EQ(read_file(file), kKey);
      EXPECT_TRUE(private_file(file));
      // The next start reads it back, without asking the keyring.
      EXPECT_LT(timed([&] { session = signin_state_from_key_file(true, home); }), std::chrono::milliseconds(500));
      EXPECT_EQ(current_key(session), (KeyCopy{kKey, 1}));
      // The sign-out removes the file; a keyring that never answers cannot be cleared, which
      // does not undo the sign-out: only a line tells.
      EXPECT_LT(timed([&] { stored = store_signin_key(home, std::nullopt); }), within_bound);
      EXPECT_FALSE(fs::exists(file));
      EXPECT_TRUE(stored) << stored.error();
    }
    const std::string log = read_file(data / "logs" / "launcher.log");
    EXPECT_NE(log.find(" steam sign-in: keyring not written: "), std::string::npos) << log;
    if (s == "silent") {
      EXPECT_NE(log.find(" steam sign-in: keyring not cleared: " + bound_text + "\n"), std::string::npos) << log;
      EXPECT_NE(log.find(" steam sign-in: keyring not read: " + bound_text + "\n"), std::string::npos) << log;
      EXPECT_NE(log.find(" steam sign-in: keyring not written: " + bound_text + "; the key goes to the key file\n"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(log.find(" steam sign-in: keyring not read: "), std::string::npos) << log;
    }
  } else {
    FAIL() << "unknown step " << s;
  }
}

}  // namespace
}  // namespace kelo
