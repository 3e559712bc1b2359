/*
 * Checks how the player's servers.json is read and how it is first created. The reading tests
 * write a text, call load_user_config and compare either the parsed list or the exact error with
 * its position. The creating tests call ensure_user_config_file, some with a file operation made
 * to fail, then look at what is left in the folder. The two halves meet where a newly created file
 * is read back as the empty list.
 */
#include "platform/user_config_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fault_injection.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(UserConfigFile, MissingFileIsAnEmptyList) {
  TempDir dir;
  auto r = load_user_config(dir.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, UserConfig{});
}

TEST(UserConfigFile, ReadsServersAndTheProfileName) {
  TempDir dir;
  // The second server is in list form, its fields taken by position: 2402 is the port and 2403 the
  // query port. Unknown keys are ignored, and "Port" is one of them because key names are
  // case-sensitive.
  write_file(dir / "servers.json",
             "{\"profile_name\": \"  Bob \", \"extra\": 1, \"servers\": [\n"
             "  {\"id\": \"a\", \"name\": \"A\", \"host\": \"h\", \"port\": 2302, \"Port\": 1},\n"
             "  [\"b\", \"B\", \"::1\", 2402, 2403, null]\n]}");
  auto r = load_user_config(dir.path());
  ASSERT_TRUE(r) << debug_text(r.error());
  EXPECT_EQ(r->profile_name, "  Bob ");
  ASSERT_EQ(r->servers.size(), 2u);
  EXPECT_EQ(r->servers[0].port, 2302);
  // Defaults fill what the file leaves out: the first server names no query port, and nothing here
  // gives the 60 minutes checked below.
  EXPECT_EQ(r->servers[0].query_port, 27016);
  EXPECT_EQ(r->servers[1].query_port, 2403);
  EXPECT_EQ(r->servers[1].update_grace_minutes, 60u);
}

TEST(UserConfigFile, ReadingFailuresAreInvalidWithThePosition) {
  // The column is where the reader stood when it gave up, often the end of the offending value: in
  // {"servers": null} the last letter of null is column 16. Columns count bytes, not letters: the
  // string given as a port starts at column 60 and has 31 characters, but its Cyrillic letter
  // takes two bytes, so it ends at 91. That string also imitates the wording of an error message,
  // and none of it may show up in the detail.
  const struct {
    const char* text;
    const char* detail;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"servers\": [{\"id\": \"a\", \"name\": \"A\", \"host\": \"h\", \"Port\": 1}]}",
       "missing field `port` at line 1 column 61"},
      {"{\"servers\": null}", "invalid type: unit value, expected a sequence at line 1 column 16"},
      {"{\"servers\": [], \"servers\": []}", "duplicate field `servers` at line 1 column 25"},
      {"{\"servers\": [{\"id\": \"a\", \"name\": \"A\", \"host\": \"h\", \"port\": -1}]}",
       "invalid value: integer, expected u16 at line 1 column 61"},
      {"{} {}", "trailing characters at line 1 column 4"},
      // A list of servers where the file's one object belongs reads as that object's list form,
      // its first server in the place of the profile name: the page tells the player by this.
      {"[{\"id\": \"a\", \"name\": \"A\", \"host\": \"h\", \"port\": 1}]",
       "invalid type: map, expected a string at line 1 column 2"},
      // The player's file may hold secrets: what was found is named by its kind, never quoted.
      {"{\"servers\": [{\"id\": \"a\", \"name\": \"A\", \"host\": \"h\", \"port\": 1, \"password\": 987654321}]}",
       "invalid type: integer, expected a string at line 1 column 83"},
      {"{\"servers\": [{\"id\": \"a\", \"name\": \"A\", \"host\": \"h\", \"port\": 1, \"password\": -9.5e3}]}",
       "invalid type: floating point, expected a string at line 1 column 80"},
      {"{\"servers\": [{\"id\": \"a\", \"name\": \"A\", \"host\": \"h\", \"port\": 1, \"password\": false}]}",
       "invalid type: boolean, expected a string at line 1 column 79"},
      {"{\"servers\": [{\"id\": \"a\", \"name\": \"A\", \"host\": \"h\", \"port\": \"\u0445, expected `u16`\\\", expected\"}]}",
       "invalid type: string, expected u16 at line 1 column 91"},
      {"{\"profile_name\": 70000}", "invalid type: integer, expected a string at line 1 column 22"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "servers.json", c.text);
    auto r = load_user_config(dir.path());
    ASSERT_FALSE(r) << c.text;
    // Comparing the whole debug text checks the error's kind and file name along with the detail.
    EXPECT_EQ(debug_text(r.error()), debug_text(ConfigError::invalid("servers.json", c.detail)));
  }
}

TEST(UserConfigFile, AnUnreadableFileIsUnreadable) {
  TempDir dir;
  // A folder can be opened but not read as a file, and this holds for root too, unlike a file
  // without read permission. It must be an error, whereas a missing file is an empty list.
  fs::create_directory(dir / "servers.json");
  auto r = load_user_config(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ConfigErrorCode::Unreadable);
  EXPECT_EQ(r.error().file, "servers.json");
  EXPECT_EQ(r.error().detail, "Is a directory (os error 21)");
}

TEST(EnsureUserConfigFile, CreatesTheEmptyListWhichReadsBack) {
  TempDir dir;
  // Neither "a" nor "data" exists yet, so both levels have to be created.
  auto path = ensure_user_config_file(dir / "a" / "data");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "a" / "data" / "servers.json");
  EXPECT_EQ(read_file(*path), "{\n  \"servers\": []\n}\n");
  EXPECT_EQ(read_file(*path).size(), 20u);
  // One entry means that no temporary file is left beside the result.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a" / "data"), fs::directory_iterator()), 1);
  auto r = load_user_config(dir / "a" / "data");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, UserConfig{});
}

TEST(EnsureUserConfigFile, LeavesAnExistingFileUntouched) {
  TempDir dir;
  // Text that would not parse, so reading, repairing or replacing it would show up as an error or
  // a changed file.
  write_file(dir / "servers.json", "not json at all");
  auto path = ensure_user_config_file(dir.path());
  ASSERT_TRUE(path);
  EXPECT_EQ(read_file(dir / "servers.json"), "not json at all");
}

// The file appears whole or not at all.
TEST(EnsureUserConfigFile, AFailedWriteLeavesNoFile) {
  for (auto step : {testing::Step::Write, testing::Step::Fsync, testing::Step::Link}) {
    TempDir dir;
    {
      testing::InjectFault inject({step});
      EXPECT_FALSE(ensure_user_config_file(dir.path()));
    }
    // Counted after the fault is gone. Zero entries rules out a partial servers.json and a
    // leftover temporary file alike.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
  }
}

TEST(EnsureUserConfigFile, WithoutHardLinksTheFileIsWrittenInPlace) {
  TempDir dir;
  {
    // EPERM is what Linux gives for a link on a file system without hard links. That error leads
    // to writing in place, while the plain Link fault in the test above must make the call fail.
    testing::InjectFault inject({testing::Step::Link, 0, "", EPERM});
    ASSERT_TRUE(ensure_user_config_file(dir.path()));
  }
  EXPECT_EQ(read_file(dir / "servers.json"), default_user_config_text);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kelo
