/*
 * Checks how two small JSON files in the state folder, launch.json and revisions.json, are
 * written, read back and treated when damaged. The tests put raw text in place or save through the
 * platform calls, then compare exact bytes, loaded values and error texts. Saving and clearing the
 * journal as launch steps share one mutex, which the caller owns and passes in. Damage is handled
 * differently for each file: a journal that does not parse is a load error, while such a revisions
 * file is moved aside, logged and read as empty.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/launch_journal.hpp"
#include "platform/platform.hpp"
#include "platform/revisions_file.hpp"
#include "tests/platform/fault_injection.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// GoogleTest builds a new fixture for each test, so no journal or revisions file carries over from
// one test to the next. The platform is filled in by hand with just its data folder, and the state
// folder must exist before a test writes raw text into it.
struct StateDir : ::testing::Test {
  TempDir dir;
  Platform p;
  StateDir() {
    p.data_dir = dir.path();
    fs::create_directories(dir / "state");
  }
  fs::path journal() const { return dir / "state" / "launch.json"; }
  fs::path revisions() const { return dir / "state" / "revisions.json"; }
};

using LaunchJournal = StateDir;
using RevisionsFile = StateDir;

TEST_F(LaunchJournal, WritesFourLinesAndReadsThemBack) {
  const LaunchIntent intent{"abc", 1700000000};
  ASSERT_TRUE(save_launch_intent(p, intent));
  EXPECT_EQ(read_file(journal()), "{\n  \"server_id\": \"abc\",\n  \"started_unix\": 1700000000\n}\n");
  auto back = load_launch_intent(p);
  // Two levels to check: the outer one says the read succeeded, the inner one that there was a
  // journal at all. A missing journal passes the first and fails the second.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, intent);
}

TEST_F(LaunchJournal, ReadingFailuresCarryTheReadersMessage) {
  // Columns count from 1 and point at the last byte of the offending token. In the -1 case the
  // value fills columns 36 and 37, so the error says 37; a repeated key is reported at its closing
  // quote, column 30, before its value is read. Empty text gives column 0.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"server_id\": \"a\", \"started_unix\": -1}", "invalid value: integer `-1`, expected u64 at line 1 column 37"},
      {"{\"server_id\": \"a\", \"started_unix\": 1.5}", "invalid type: floating point `1.5`, expected u64 at line 1 column 38"},
      {"{\"server_id\": \"a\", \"started_unix\": \"1\"}", "invalid type: string \"1\", expected u64 at line 1 column 38"},
      {"{\"server_id\": \"a\"}", "missing field `started_unix` at line 1 column 18"},
      {"{\"server_id\": \"a\", \"server_id\": \"b\", \"started_unix\": 1}", "duplicate field `server_id` at line 1 column 30"},
  };
  for (const auto& c : cases) {
    write_file(journal(), c.text);
    auto r = load_launch_intent(p);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text, c.error);
  }
}

// The nested value under "note" must be skipped whole for the two known fields to be found. Saving
// starts from the loaded record alone, so the key is gone and the layout is the standard one
// again.
TEST_F(LaunchJournal, UnknownKeysAreReadButNotWrittenBack) {
  write_file(journal(), "{\"note\": {\"x\": [1]}, \"server_id\": \"a\", \"started_unix\": 5}\n");
  auto r = load_launch_intent(p);
  ASSERT_TRUE(r && *r);
  ASSERT_TRUE(save_launch_intent(p, **r));
  EXPECT_EQ(read_file(journal()), "{\n  \"server_id\": \"a\",\n  \"started_unix\": 5\n}\n");
}

TEST_F(LaunchJournal, NothingRemovesItAndMissingIsNothing) {
  // Saving nothing when there is no journal counts as success, so callers need not check for the
  // file first.
  EXPECT_TRUE(save_launch_intent(p, std::nullopt));
  auto none = load_launch_intent(p);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(save_launch_intent(p, LaunchIntent{"a", 1}));
  ASSERT_TRUE(save_launch_intent(p, std::nullopt));
  EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(LaunchJournal, SaveStepWritesTheJournal) {
  std::mutex journal_lock;
  ASSERT_TRUE(save_launch_journal(p, journal_lock, LaunchIntent{"srv-1", 1700000123}));
  EXPECT_EQ(read_file(journal()), "{\n  \"server_id\": \"srv-1\",\n  \"started_unix\": 1700000123\n}\n");
  // The step gives the lock back: a second write does not wait forever.
  ASSERT_TRUE(save_launch_journal(p, journal_lock, LaunchIntent{"srv-2", 7}));
  EXPECT_EQ(*load_launch_intent(p), (LaunchIntent{"srv-2", 7}));
}

TEST_F(LaunchJournal, ClearRemovesOnlyTheSameLaunch) {
  // The clear below is given only the start time 500, so that number alone decides what counts as
  // the same launch. A journal that parses with 499 or 501 stays; one that does not parse names no
  // other launch and is removed.
  const std::string mine = "{\n  \"server_id\": \"a\",\n  \"started_unix\": 500\n}\n";
  const struct {
    const char* name;
    std::optional<std::string> before;  // nothing: no journal
    bool kept;
  } cases[] = {
      {"the same launch", mine, false},
      {"a newer launch owns it", "{\"server_id\": \"a\", \"started_unix\": 501}", true},
      {"an older launch's journal", "{\"server_id\": \"b\", \"started_unix\": 499}", true},
      {"no journal", std::nullopt, false},
      {"unreadable", "{\"server_id\": \"a\"", false},
      {"not a launch record", "[1, 2]", false},
  };
  std::mutex journal_lock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have left its journal in place, and the "no journal" case needs the file
    // gone.
    fs::remove(journal());
    if (c.before) write_file(journal(), *c.before);
    auto r = clear_launch_journal_if_same(p, journal_lock, 500);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(fs::exists(journal()), c.kept);
    if (c.kept) {
      EXPECT_EQ(read_file(journal()), *c.before);
    }
  }
}

TEST_F(LaunchJournal, ClearReportsAFailedRemoval) {
  std::mutex journal_lock;
  ASSERT_TRUE(save_launch_journal(p, journal_lock, LaunchIntent{"a", 500}));
  // The journal matches start 500, so the clear gets as far as the removal, and that is the step
  // made to fail. The system's error must reach the caller rather than pass for a cleared journal.
  testing::InjectFault inject({testing::Step::Unlink, 0, "launch.json", EBUSY});
  auto r = clear_launch_journal_if_same(p, journal_lock, 500);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Device or resource busy (os error 16)");
  EXPECT_TRUE(fs::exists(journal()));
}

TEST_F(LaunchJournal, ClearWaitsForTheJournalLock) {
  // A launch writing its journal holds the lock; a clear that came meanwhile must not read the
  // file before that write is done, or it would remove the newer launch's journal.
  std::mutex journal_lock;
  ASSERT_TRUE(save_launch_journal(p, journal_lock, LaunchIntent{"a", 500}));
  std::unique_lock writer(journal_lock);
  // The async policy is needed: a deferred task would not start until get(), and wait_for would
  // return deferred instead of timeout.
  auto clear = std::async(std::launch::async, [&] { return clear_launch_journal_if_same(p, journal_lock, 500); });
  EXPECT_EQ(clear.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Written with the plain save because this thread already holds the lock; save_launch_journal
  // would try to take the same mutex again.
  ASSERT_TRUE(save_launch_intent(p, LaunchIntent{"a", 501}));
  // Must come before get(), which otherwise waits for a clear that is itself waiting for this
  // lock.
  writer.unlock();
  ASSERT_TRUE(clear.get());
  EXPECT_EQ(*load_launch_intent(p), (LaunchIntent{"a", 501}));
}

TEST_F(RevisionsFile, LayoutOfEmptyAndFilledRecords) {
  ASSERT_TRUE(save_revisions(p, Revisions{}));
  EXPECT_EQ(read_file(revisions()), "{\n  \"catalog\": null,\n  \"passports\": {}\n}\n");
  // The larger value is 2^64 - 1, the top of the u64 range, and must come back digit for digit.
  // "b" is given first, yet the file lists "a" first: passports are written in key order.
  const Revisions filled{7, {{"b", 2}, {"a", 18446744073709551615ull}}};
  ASSERT_TRUE(save_revisions(p, filled));
  EXPECT_EQ(read_file(revisions()),
            "{\n  \"catalog\": 7,\n  \"passports\": {\n    \"a\": 18446744073709551615,\n    \"b\": 2\n  }\n}\n");
  auto back = load_revisions(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, filled);
}

TEST_F(RevisionsFile, Reading) {
  // Absent and null fields read as empty. A passport id given twice keeps its last value, here 4,
  // unlike a repeated top-level field, which counts as damage. An array fills the fields by
  // position, so [5] is catalog 5 with no passports.
  const struct {
    const char* text;
    Revisions expected;
  } cases[] = {
      {"{}", Revisions{}},
      {"{\"catalog\": null}\n", Revisions{}},
      {"{\"passports\": {\"a\": 1, \"a\": 4}, \"catalog\": 3}", Revisions{3, {{"a", 4}}}},
      {"[5]", Revisions{5, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(revisions(), c.text);
    auto r = load_revisions(p);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, c.expected);
    EXPECT_FALSE(fs::exists(dir / "state" / "revisions.json.bad"));
  }
  fs::remove(revisions());
  auto missing = load_revisions(p);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, Revisions{});
}

// A file that does not read as revisions protects nothing (a missing one is accepted as nothing
// accepted yet): it is moved aside with one log line and reads as a missing file.
TEST(RevisionsDamaged, AFileThatDoesNotParseIsMovedAsideAndReadsAsMissing) {
  const struct {
    const char* name;
    std::optional<std::string> text;  // none: a folder in its place
    const char* message;
  } cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"truncated", "{\"catalog\": 7, \"pass", "EOF while parsing a string at line 1 column 20"},
      {"garbage", "\x89PNG\r\n", "expected value at line 1 column 1"},
      {"repeated key", "{\"catalog\": 1, \"catalog\": 2}", "duplicate field `catalog` at line 1 column 24"},
      {"negative", "{\"catalog\": -3}", "invalid value: integer `-3`, expected u64 at line 1 column 14"},
      {"wrong type", "{\"passports\": {\"a\": \"1\"}}", "invalid type: string \"1\", expected u64 at line 1 column 23"},
      {"a folder", std::nullopt, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "state" / "revisions.json";
    fs::create_directories(dir / "state");
    // The folder is given content so that the check further down can tell a move of the whole
    // folder from a new empty one.
    if (c.text) write_file(file, *c.text);
    else fs::create_directories(file / "inside");
    {
      // The platform lives only in this block: letting go of the log waits for its writer, so the
      // line is in the file when it is read below.
      auto p = start_platform(dir.path());
      ASSERT_TRUE(p);
      auto r = load_revisions(*p);
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, Revisions{});
    }
    EXPECT_FALSE(fs::exists(file));
    if (c.text) {
      EXPECT_EQ(read_file(dir / "state" / "revisions.json.bad"), *c.text);
    } else {
      EXPECT_TRUE(fs::is_directory(dir / "state" / "revisions.json.bad" / "inside"));
    }
    const std::string log = read_file(dir / "logs" / "launcher.log");
    // One line feed in the whole log also shows that the start itself logged nothing.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(fmt::format(" revisions: state/revisions.json unusable ({}), kept as "
                                   "state/revisions.json.bad, no revisions accepted yet\n",
                                   c.message)),
              std::string::npos)
        << log;
    // Moved, not copied: the next start finds no file and says nothing.
    {
      auto p = start_platform(dir.path());
      ASSERT_TRUE(p);
      EXPECT_EQ(load_revisions(*p), Revisions{});
    }
    // Comparing the full text catches any line added by the second start.
    EXPECT_EQ(read_file(dir / "logs" / "launcher.log"), log);
  }
}

// A file that cannot be read at all may hold what it protects: it stays, and the failure names it.
TEST(RevisionsDamaged, AFileThatCannotBeReadStaysAndItsFailureNamesIt) {
  // These errors say nothing about the content, unlike "Is a directory" above, which gets the
  // entry moved aside.
  for (const int err : {EACCES, EIO}) {
    SCOPED_TRACE(err);
    TempDir dir;
    const fs::path file = dir / "state" / "revisions.json";
    fs::create_directories(dir / "state");
    write_file(file, "{\"catalog\": 9}\n");
    {
      auto p = start_platform(dir.path());
      ASSERT_TRUE(p);
      // Declared after the platform, so the fault is lifted before the platform is destroyed, and
      // both are gone when the file is checked.
      testing::InjectFault inject({testing::Step::Open, 0, "revisions.json", err});
      auto r = load_revisions(*p);
      ASSERT_FALSE(r);
      // The path in the message is relative to the data folder, followed by the system's own text
      // for the error.
      EXPECT_EQ(r.error().text, "state/revisions.json: " + io_error_from_errno(err).text);
    }
    EXPECT_EQ(read_file(file), "{\"catalog\": 9}\n");
    EXPECT_FALSE(fs::exists(dir / "state" / "revisions.json.bad"));
  }
}

}  // namespace
}  // namespace kelo
