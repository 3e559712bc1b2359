/*
 * Checks how the launch journal is removed and how a failed journal step is reported, on a
 * coordinator with a real state folder. The tests write a journal, run the step to its end and
 * look at the file and the log. A journal goes only when the given start time matches the one it
 * holds.
 */
#include "runtime/launch_journal_steps.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/launch_journal.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;

struct ClearLaunchJournal : ::testing::Test {
  testing::CoordinatorHarness h;
  // Started from `h`, so it must stay declared after it.
  std::shared_ptr<Coordinator> c = h.start();
  fs::path journal() const { return h.dir / "state" / "launch.json"; }
  void write_journal(std::uint64_t started) {
    // In a helper a failed ASSERT returns to the test, which then goes on; the failure is recorded
    // all the same.
    ASSERT_TRUE(save_launch_journal(*c->platform, c->files.journal, LaunchIntent{"main", started}));
  }
  void clear(std::optional<std::uint64_t> started) {
    // Waits for the task to end, so the file can be checked right after the call.
    testing::run_task(h.threads, clear_launch_journal(*c, started));
  }
};

TEST_F(ClearLaunchJournal, RemovesTheDecidedLaunchsJournalOnly) {
  write_journal(500);
  clear(std::nullopt);  // a watch without a journal touches nothing
  EXPECT_TRUE(fs::exists(journal()));
  clear(499);  // an older launch's decision leaves the newer journal alone
  EXPECT_TRUE(fs::exists(journal()));
  clear(500);
  EXPECT_FALSE(fs::exists(journal()));
  clear(500);  // nothing left to remove: still fine
  EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(ClearLaunchJournal, LogsAFailedRemoval) {
  // A folder in the journal's place can neither be read nor removed as a file, even by root.
  fs::create_directories(journal() / "x");
  // The folder also holds "x", so removing it as an empty folder would fail too.
  clear(500);
  EXPECT_TRUE(fs::exists(journal()));
  const auto log = h.wait_for_log("launch journal not written:");
  EXPECT_NE(log.find("launch journal not written: Is a directory (os error 21)\n"), std::string::npos) << log;
}

TEST_F(ClearLaunchJournal, AFailedStepIsLoggedWithItsOwnText) {
  struct Case {
    std::string name;
    // A step can end in three ways: nothing to report, an IoError, or an exception. The last is
    // logged with the step's name in front of its text.
    BlockingStep<std::optional<IoError>> step;
    std::optional<std::string> line;  // none: nothing is logged
  };
  const Case cases[] = {
      {"done", [](const Platform&, std::stop_token) { return std::optional<IoError>(); }, std::nullopt},
      {"refused",
       [](const Platform&, std::stop_token) {
         return std::optional<IoError>(IoError{IoErrorKind::Other, 28, "No space left on device (os error 28)"});
       },
       "launch journal not written: No space left on device (os error 28)\n"},
      {"broken",
       [](const Platform&, std::stop_token) -> tl::expected<std::optional<IoError>, std::string> {
         // With nothing but a throw the lambda would be deduced to return void, so its return type
         // is spelled out.
         throw std::runtime_error("the disk went away");
       },
       "launch journal not written: broken ended abnormally: the disk went away\n"},
  };
  for (const auto& k : cases) {
    // The cases share one log. The two marks cut out this step's lines, so that "broken" is not
    // judged by what "refused" wrote.
    c->log("before " + k.name);
    testing::run_task(h.threads, run_journal_step(*c, k.name, k.step));
    c->log("after " + k.name);
    // Once the later mark is there, the lines logged before it can be searched.
    const std::string log = h.wait_for_log("after " + k.name);
    const auto from = log.find("before " + k.name);
    ASSERT_NE(from, std::string::npos) << log;
    const std::string lines = log.substr(from, log.find("after " + k.name) - from);
    EXPECT_EQ(lines.find("timed out"), std::string::npos) << k.name << "\n" << lines;
    if (k.line) {
      EXPECT_NE(lines.find(*k.line), std::string::npos) << k.name << "\n" << lines;
    } else {
      EXPECT_EQ(lines.find("launch journal not written"), std::string::npos) << k.name << "\n" << lines;
    }
  }
}

}  // namespace
}  // namespace kelo
