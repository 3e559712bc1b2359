/*
 * Exercises the files that hold the launcher's state: atomic replacement, temporary files and
 * their clean-up, reads with a size limit, and strict JSON documents. A write fills a temporary
 * file beside the target and then renames it over the target, so the tests look at the names in
 * the folder as well as at the content. Reads keep a missing file (a success holding nothing)
 * apart from a failed read (an error). Injected faults stand in for system calls that fail.
 */
#include "platform/state_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fault_injection.hpp"
#include "platform/stale_temp_files.hpp"
#include "platform/json_state_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::Fault;
using testing::InjectFault;
using testing::read_file;
using testing::Step;
using testing::TempDir;
using testing::write_file;
using testing::names_in;


// The mask 07777 keeps the setuid, setgid and sticky bits beside the permissions, so an unexpected
// special bit fails a comparison too.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The mask can only be read by setting it, so it is 0 for a moment and then put back. It belongs
// to the whole process: a file created by another thread in between would get its mode unmasked.
mode_t current_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

TEST(WriteFileAtomic, CreatesMissingDirectoriesAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "a" / "b" / "file.json";
  ASSERT_TRUE(write_file_atomic(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(names_in(dir / "a" / "b"), std::vector<std::string>{"file.json"});
  // The file gets the usual mode for new files, not a private one: with a umask of 022 this is
  // 0644, and 0755 for the folder below.
  EXPECT_EQ(mode_of(target), 0666 & ~current_umask());
  EXPECT_EQ(mode_of(dir / "a"), 0777 & ~current_umask());
}

TEST(WriteFileAtomic, ReplacesAnExistingFile) {
  TempDir dir;
  write_file(dir / "f", "old content");
  ASSERT_TRUE(write_file_atomic(dir / "f", "new"));
  EXPECT_EQ(read_file(dir / "f"), "new");
}

TEST(WriteFileAtomic, RenameOntoADirectoryFailsAndLeavesItUntouched) {
  TempDir dir;
  fs::create_directories(dir / "target" / "inner");
  auto r = write_file_atomic(dir / "target", "x");
  ASSERT_FALSE(r);
  // The system's own error has to come through, with its number in the text.
  EXPECT_NE(r.error().text.find("(os error "), std::string::npos) << r.error().text;
  EXPECT_TRUE(fs::is_directory(dir / "target" / "inner"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
}

// Neither path names a file inside a folder, so the call fails with its own text, without an "(os
// error" part.
TEST(WriteFileAtomic, PathWithoutFileNameFailsWithNoParent) {
  for (const char* p : {"", "/"}) {
    auto r = write_file_atomic(p, "x");
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().text, "no parent");
    EXPECT_EQ(r.error().kind, IoErrorKind::Other);
  }
}

// Every step of the replacement can fail; whichever does, the old file stays whole and no
// temporary file is left behind.
TEST(WriteFileAtomic, AFailureAtAnyStepKeepsTheOldFile) {
  const struct {
    const char* name;
    Fault fault;
  } cases[] = {
      {"mkdir", {Step::Mkdir, 0, "sub"}},
      {"open", {Step::Open, 0, ".tmp"}},
      {"write", {Step::Write}},
      {"fsync", {Step::Fsync}},
      {"close", {Step::Close}},
      {"rename", {Step::Rename}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The mkdir case needs a folder that does not exist yet, so it has no old file to keep. It
    // checks instead that the folder was not made.
    const auto target = c.fault.step == Step::Mkdir ? dir / "sub" / "f" : dir / "f";
    if (c.fault.step != Step::Mkdir) write_file(target, "old");
    IoResult<void> r;
    {
      InjectFault inject(c.fault);
      r = write_file_atomic(target, "new");
      // The count ties the failure checked below to the injected fault, and not to some other
      // error on the way.
      EXPECT_EQ(inject.failures(), 1);
    }
    ASSERT_FALSE(r);
    // Faults report EIO, so on Linux the text is "Input/output error (os error 5)".
    EXPECT_EQ(r.error().text, fmt::format("{} (os error {})", std::strerror(EIO), EIO));
    if (c.fault.step == Step::Mkdir) {
      EXPECT_FALSE(fs::exists(dir / "sub"));
    } else {
      EXPECT_EQ(read_file(target), "old");
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
    }
  }
}

TEST(WriteTempFile, NamesCarryPidAndAConsecutiveCounter) {
  TempDir dir;
  const auto target = dir / "settings.json";
  auto a = write_temp_file(target, "1", false);
  auto b = write_temp_file(target, "2", false);
  ASSERT_TRUE(a && b);
  const std::string prefix = fmt::format("settings.json.{}.", ::getpid());
  // Cuts the counter out of the name. For process 1234 the prefix "settings.json.1234." has 19
  // characters. The name "settings.json.1234.7.tmp" has 24, so 24 - 19 - 4 = 1 character is taken
  // from position 19: "7".
  auto counter = [&](const fs::path& p) {
    std::string name = p.filename().string();
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    return std::stoull(name.substr(prefix.size(), name.size() - prefix.size() - 4));
  };
  // Holds only while nothing else in this process writes a temporary file between the two calls.
  EXPECT_EQ(counter(*b), counter(*a) + 1);
  EXPECT_EQ(a->parent_path(), dir.path());
  EXPECT_EQ(read_file(*a), "1");
}

// A process that never ends its writes (killed mid-write) leaves its temporary files: only those
// of processes that no longer run are the launcher's stale ones to remove, and only beside the
// files the launcher writes: a name of the same shape that the player (or the page's web
// engine) keeps in the folder is not the launcher's.
TEST(RemoveStaleTempFiles, RemovesOnlyTheTemporaryFilesOfEndedWriters) {
  TempDir dir;
  TempDir outside;
  // Process ids stay below the system's maximum: one at the maximum never runs.
  const long gone = std::stol(read_file("/proc/sys/kernel/pid_max"));
  const long own = static_cast<long>(::getpid());
  // Each name is a file the launcher writes, then the process id, a counter and ".tmp". In
  // "settings.json.bad.4" a number already stands before the process id, so the id has to be found
  // from the end of the name.
  const std::vector<std::string> stale = {
      fmt::format("settings.json.{}.0.tmp", gone),
      fmt::format("state/revisions.json.{}.17.tmp", gone),
      fmt::format("state/news/covers/post-1-0123456789abcdef.{}.3.tmp", gone),
      fmt::format("settings.json.bad.4.{}.2.tmp", gone),
      fmt::format("servers.json.{}.2.tmp", gone),
      fmt::format("catalog.json.sig.{}.2.tmp", gone),
      fmt::format("signin.key.{}.2.tmp", gone),
      fmt::format("state/launch.json.{}.2.tmp", gone),
      fmt::format("state/news/read.json.{}.2.tmp", gone),
      fmt::format("state/passports/alpha.json.sig.{}.2.tmp", gone),
  };
  // Each of these misses at least one condition: its process still runs, its name has another
  // shape, or the launcher writes no such file in that folder.
  const std::vector<std::string> kept = {
      fmt::format("settings.json.{}.5.tmp", own),  // a write of this process under way
      "settings.json.1.5.tmp",                      // a process that runs
      "notes.tmp",
      "servers.json.tmp",
      fmt::format("x.{}.tmp", gone),
      fmt::format("x.{}.y.tmp", gone),
      fmt::format("x.{}.1.tmp.bak", gone),
      "settings.json",
      "my-notes.2024.12.tmp",  // the player's own
      fmt::format("my-notes.{}.12.tmp", gone),
      fmt::format("webview/settings.json.{}.1.tmp", gone),
      fmt::format("webview/WebsiteData/LocalStorage/x.{}.1.tmp", gone),
      fmt::format("state/notes.json.{}.1.tmp", gone),
      fmt::format("state/news/covers/Not-A-Cover.{}.1.tmp", gone),
      fmt::format("logs/launcher.log.{}.1.tmp", gone),
  };
  for (const auto& name : stale) {
    fs::create_directories((dir / name).parent_path());
    write_file(dir / name, "x");
  }
  for (const auto& name : kept) {
    fs::create_directories((dir / name).parent_path());
    write_file(dir / name, "x");
  }
  // Two more things must survive: a folder with a temporary file's name, and a file that is
  // reached only through a link to another folder.
  fs::create_directories(dir / fmt::format("folder.{}.1.tmp", gone) / "inside");
  write_file(outside / fmt::format("elsewhere.{}.1.tmp", gone), "x");
  fs::create_directory_symlink(outside.path(), dir / "link");

  // The returned number is compared too, so a removal beyond the listed files would show even if
  // no check below names the file.
  EXPECT_EQ(remove_stale_temp_files(dir.path()), stale.size());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / fmt::format("folder.{}.1.tmp", gone) / "inside"));
  EXPECT_TRUE(fs::exists(outside / fmt::format("elsewhere.{}.1.tmp", gone)));
  EXPECT_EQ(remove_stale_temp_files(dir / "missing"), 0u);
}

TEST(WriteTempFile, PrivateFilesAreCreatedWithMode0600) {
  TempDir dir;
  auto t = write_temp_file(dir / "key", "secret", true);
  ASSERT_TRUE(t);
  // The umask still applies to a private file: it can take bits away from 0600 but never add one.
  EXPECT_EQ(mode_of(*t), 0600 & ~current_umask());
}

// A name already taken (here by a planted link to another file) is never opened: the next
// counter value is used and the link's target stays untouched.
TEST(WriteTempFile, ATakenNameIsSkippedWithoutFollowingIt) {
  TempDir dir;
  const auto target = dir / "f";
  auto first = write_temp_file(target, "1", false);
  ASSERT_TRUE(first);
  const std::string name = first->filename().string();
  // The search starts just before ".tmp", or it would find that dot instead. In "f.1234.7.tmp" (12
  // characters) it starts at position 7 and finds the dot at 6, so the next line takes 12 - 4 - 6
  // - 1 = 1 character: "7".
  const auto dot = name.rfind('.', name.size() - 5);
  const auto n = std::stoull(name.substr(dot + 1, name.size() - 4 - dot - 1));
  write_file(dir / "victim", "keep");
  // The link takes the name that the next write would use. If the first counter was 7, the link
  // holds 8 and the second write has to end up with 9.
  const fs::path planted = dir / fmt::format("f.{}.{}.tmp", ::getpid(), n + 1);
  fs::create_symlink(dir / "victim", planted);

  auto second = write_temp_file(target, "2", false);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename().string(), fmt::format("f.{}.{}.tmp", ::getpid(), n + 2));
  EXPECT_EQ(read_file(dir / "victim"), "keep");
  EXPECT_TRUE(fs::is_symlink(planted));
}

// The one extra byte lets a caller tell a file that is too long from one exactly at the limit,
// without reading the rest: 1024 bytes give 1024, 5000 give 1025.
TEST(ReadFileLimited, StopsOneByteAfterTheLimit) {
  TempDir dir;
  write_file(dir / "exact", std::string(1024, 'a'));
  write_file(dir / "long", std::string(5000, 'b'));
  auto exact = read_file_limited(dir / "exact", 1024);
  auto longer = read_file_limited(dir / "long", 1024);
  ASSERT_TRUE(exact && *exact && longer && *longer);
  EXPECT_EQ((*exact)->size(), 1024u);
  EXPECT_EQ((*longer)->size(), 1025u);
}

TEST(ReadFileLimited, MissingIsNothingAndADirectoryIsAFailure) {
  TempDir dir;
  auto missing = read_file_limited(dir / "nope", 10);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto directory = read_file_limited(dir.path(), 10);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, IoErrorKind::Other);
  // A file that exists but fails while being read must also be an error, never a missing file or a
  // shortened text.
  InjectFault inject({Step::Read});
  write_file(dir / "f", "abc");
  EXPECT_FALSE(read_file_limited(dir / "f", 10));
}

TEST(ReadDocumentFile, ReturnsAtMostTheLimitPlusOne) {
  TempDir dir;
  write_file(dir / "doc", std::string(70000, 'x'));
  auto r = read_document_file(dir / "doc");
  ASSERT_TRUE(r && *r);
  // The limit for documents is 65536 bytes (64 KiB), and one more byte marks a longer file.
  EXPECT_EQ((*r)->size(), 65537u);
}

// The suffix is added after the extension and does not replace it, so the result is
// catalog.json.sig and not catalog.sig.
TEST(SigPath, AppendsToTheLastComponent) {
  EXPECT_EQ(sig_path("/d/catalog.json"), fs::path("/d/catalog.json.sig"));
  EXPECT_EQ(sig_path("state/passports/a.json"), fs::path("state/passports/a.json.sig"));
}

TEST(RemoveFileIfPresent, MissingIsSuccess) {
  TempDir dir;
  EXPECT_TRUE(remove_file_if_present(dir / "nope"));
  write_file(dir / "f", "x");
  EXPECT_TRUE(remove_file_if_present(dir / "f"));
  EXPECT_FALSE(fs::exists(dir / "f"));
}

struct Probe {
  std::string name;
  std::uint64_t count = 0;
};
// The record is static because a reference to it is returned. Ignoring unknown keys is what lets
// the first case below carry "extra".
const json::Record<Probe>& describe(json::Tag<Probe>) {
  static const json::Record<Probe> r{"Probe", json::UnknownKeys::Ignore,
                                     {json::required("name", &Probe::name),
                                      json::required("count", &Probe::count)}};
  return r;
}

TEST(JsonStateFile, ReadsByTheStrictRules) {
  // A document may also be an array, with its values taken in the order of the record's fields.
  // Columns count from 1 and point to where the reader noticed the error: column 27 is the second
  // opening brace, and column 20 is the closing quote of the repeated key.
  const struct {
    const char* text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"{\"extra\": [1, {}], \"name\": \"a\", \"count\": 3}\n", nullptr},
      {"[\"a\", 3]", nullptr},
      {"{\"name\": \"a\", \"count\": 3} {}", "trailing characters at line 1 column 27"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"name\": \"a\", \"name\": \"b\", \"count\": 1}", "duplicate field `name` at line 1 column 20"},
      {"{\"name\": \"a\"}", "missing field `count` at line 1 column 13"},
      {"{\"name\": \"a\", \"count\": -1}", "invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {"{\"name\": \"a\", \"count\": 1,}", "trailing comma at line 1 column 26"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir / "p.json", c.text);
    auto r = read_json_state_file<Probe>(dir / "p.json");
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().text;
      ASSERT_TRUE(*r);
      EXPECT_EQ((*r)->name, "a");
      EXPECT_EQ((*r)->count, 3u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
  }
  auto missing = read_json_state_file<Probe>(dir / "none.json");
  ASSERT_TRUE(missing);
  // A missing file is no error, whereas the empty file in the table above is one.
  EXPECT_FALSE(*missing);
}

}  // namespace
}  // namespace kelo
