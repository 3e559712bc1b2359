/*
 * Runs the link openers and the detached spawn against fake xdg-open and xdg-mime programs that
 * record their arguments, streams and environment. A link passes the https check or is refused
 * before any program starts; an app link first asks xdg-mime for a handler and otherwise goes to
 * the https fallback. Since the opener runs detached, tests wait for its recorded runs instead of
 * reading them at once. The remaining tests watch /proc to see that ended children are reaped.
 */
#include "platform/desktop_opener.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/detached_spawn.hpp"
#include "tests/support/fake_programs.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testing::FakePrograms;

// Children of this process that have ended but were not reaped.
int defunct_children() {
  // A stat line reads "pid (name) state ppid ...". The name may itself contain spaces and
  // brackets, so the fields are taken after the last closing bracket, skipping it and the blank. A
  // process may vanish between listing and reading, hence the skipped entries.
  int count = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) continue;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (state == "Z" && ppid == self) ++count;
  }
  return count;
}

// The condition is tested before the clock, so it is tried at least once even when the limit is
// already over.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(OpenHttpsLink, OnlyPlainHttpsLinksReachTheOpener) {
  FakePrograms fakes;
  fakes.add("xdg-open");
  // The scheme has to be in lower case with both slashes, and blanks, quotes, backslashes and
  // control bytes are refused anywhere in the link.
  const char* refused[] = {"HTTPS://example.org/", "http://example.org/", "https:/", "",
                           "https://example.org/a b", "https://example.org/\"",
                           "https://example.org/a\\b", "https://example.org/\n",
                           "https://example.org/\x7f", "https://example.org/\t"};
  for (const char* link : refused) {
    SCOPED_TRACE(link);
    const auto result = open_https_link(link);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "not an https address");
  }
  ASSERT_TRUE(open_https_link("https://").has_value());
  ASSERT_TRUE(open_https_link("https://example.org/news?id=1&x=%20").has_value());
  // Fragments, long links and non-ASCII text are ordinary web addresses.
  ASSERT_TRUE(open_https_link("https://example.org/help#faq").has_value());
  const std::string long_link = "https://example.org/" + std::string(3000, 'a');
  ASSERT_TRUE(open_https_link(long_link).has_value());
  ASSERT_TRUE(open_https_link("https://example.org/\xc3\xa9").has_value());
  const auto runs = fakes.wait_for_runs("xdg-open", 5);
  ASSERT_EQ(runs.size(), 5u);
  std::vector<std::vector<std::string>> args;
  for (const auto& r : runs) args.push_back(r.args);
  // Detached openers may record their runs in any order. Strings compare as unsigned bytes, so the
  // link with \xc3 sorts last.
  std::sort(args.begin(), args.end());
  EXPECT_THAT(args, ElementsAre(ElementsAre("https://"), ElementsAre(long_link),
                                ElementsAre("https://example.org/help#faq"),
                                ElementsAre("https://example.org/news?id=1&x=%20"),
                                ElementsAre("https://example.org/\xc3\xa9")));
}

TEST(SpawnDetached, ChildHasItsOwnGroupNullStreamsAndACleanedEnvironment) {
  FakePrograms fakes;
  fakes.add("xdg-open");
  const std::string mount = "/tmp/.mount_kelotest";
  // Kept as a copy, since the setenv below may invalidate the pointer. The child is expected to
  // get exactly this value, that is, PATH without the entry under the mount.
  const std::string old_path = ::getenv("PATH");
  ::setenv("PATH", (mount + "/usr/bin:" + old_path).c_str(), 1);
  ::setenv("APPDIR", mount.c_str(), 1);
  ::setenv("APPIMAGE", "/home/u/KELO.AppImage", 1);
  ::setenv("LD_LIBRARY_PATH", (mount + "/usr/lib").c_str(), 1);
  ::setenv("GTK_THEME", "Adwaita:dark", 1);
  const auto result = open_https_link("https://example.org/");
  ::setenv("PATH", old_path.c_str(), 1);
  // Cleaned up before the first assertion, so that a failure does not leave these variables to
  // later tests.
  for (const char* name : {"APPDIR", "APPIMAGE", "LD_LIBRARY_PATH", "GTK_THEME"}) ::unsetenv(name);
  ASSERT_TRUE(result.has_value()) << result.error().text;

  const auto runs = fakes.wait_for_runs("xdg-open");
  ASSERT_EQ(runs.size(), 1u);
  const auto& run = runs[0];
  // A process group numbered like the process itself means the child leads its own group.
  EXPECT_EQ(run.process_group, run.pid);
  EXPECT_THAT(run.streams, ElementsAre("/dev/null", "/dev/null", "/dev/null"));
  EXPECT_THAT(run.environment, Contains("PATH=" + old_path));
  for (const char* gone : {"APPDIR=", "APPIMAGE=", "LD_LIBRARY_PATH=", "GTK_THEME="}) {
    EXPECT_FALSE(std::any_of(run.environment.begin(), run.environment.end(),
                             [&](const std::string& e) { return e.starts_with(gone); }))
        << gone;
  }
}

TEST(SpawnDetached, QuickChildrenLeaveNoDefunctProcesses) {
  // Each child ends almost at once and stays defunct until someone waits for it, so a missing
  // reaper would show up as a count above zero.
  for (int i = 0; i < 30; ++i) {
    ChildCommand command;
    command.program = "true";
    ASSERT_TRUE(spawn_detached(command).has_value());
  }
  EXPECT_TRUE(wait_until([] { return defunct_children() == 0; })) << defunct_children();
}

TEST(SpawnDetached, ChildWithoutAWaiterThreadIsReapedAnotherWay) {
  ChildCommand command;
  command.program = "true";
  // The callback returning false plays the part of a waiter thread that could not be started; the
  // start itself must still succeed.
  ASSERT_TRUE(detail::spawn_detached_with(command, [](pid_t) { return false; }).has_value());
  // Polled, because the child may still be running at the first call and can be reaped only once
  // it has ended.
  EXPECT_TRUE(wait_until([] { return detail::reap_stray_children() == 0; }));
  EXPECT_TRUE(wait_until([] { return defunct_children() == 0; }));
}

TEST(SpawnDetached, StartFailureIsTheSystemError) {
  ChildCommand missing;
  missing.program = "/nonexistent/kelo-no-such-program";
  const auto result = spawn_detached(missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().text, ::testing::HasSubstr("No such file or directory"));
  ChildCommand not_on_path;
  not_on_path.program = "kelo-no-such-program";
  EXPECT_FALSE(spawn_detached(not_on_path).has_value());
}

struct AppLinkCase {
  const char* name;
  const char* link;
  bool has_mime;           // install a fake xdg-mime
  const char* mime_answer;
  int mime_status;
  bool asks_mime;          // xdg-mime is run
  const char* mime_scheme;  // its third argument
  const char* opened;      // what xdg-open receives
};

TEST(OpenAppLink, HandlerDecidesBetweenAppLinkAndFallback) {
  const char* fallback = "https://discord.com/invite/kelo";
  // The exit status counts as well as the text: with status 1 the answer "discord.desktop" is
  // ignored and the fallback is opened. In the cases refused by scheme or bytes xdg-mime would
  // answer "x", so reaching the fallback there shows that it was not consulted.
  const AppLinkCase cases[] = {
      {"handler known", "discord://-/invite/kelo", true, "discord.desktop\n", 0, true,
       "x-scheme-handler/discord", "discord://-/invite/kelo"},
      {"steam links are on the list", "steam://open/downloads", true, "steam.desktop\n", 0, true,
       "x-scheme-handler/steam", "steam://open/downloads"},
      {"blank answer", "discord://-/invite/kelo", true, "\n", 0, true, "x-scheme-handler/discord",
       fallback},
      {"failed query", "discord://-/invite/kelo", true, "discord.desktop\n", 1, true,
       "x-scheme-handler/discord", fallback},
      {"no xdg-mime at all", "discord://-/invite/kelo", false, "", 0, false, "", fallback},
      {"no scheme", "discord-invite-kelo", true, "x\n", 0, false, "", fallback},
      {"empty scheme", "://x", true, "x\n", 0, false, "", fallback},
      {"scheme the launcher does not use", "file:///etc/passwd", true, "x\n", 0, false, "",
       fallback},
      {"unsafe bytes in the app link", "discord://-/invite/a b", true, "x\n", 0, false, "",
       fallback},
  };
  for (const AppLinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePrograms fakes;
    fakes.add("xdg-open");
    if (c.has_mime) {
      fakes.add("xdg-mime", c.mime_answer, c.mime_status);
    } else {
      // A PATH without any xdg-mime: only the fake folder and the shell's own.
      ::setenv("PATH", (fakes.dir().string() + ":/nonexistent").c_str(), 1);
    }
    ASSERT_TRUE(open_app_link(c.link, fallback).has_value());
    const auto opened = fakes.wait_for_runs("xdg-open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_THAT(opened[0].args, ElementsAre(c.opened));
    // No wait is needed here: the choice of link depends on the query, so xdg-mime has finished
    // before xdg-open starts.
    const auto asked = fakes.runs("xdg-mime");
    if (c.asks_mime) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_THAT(asked[0].args, ElementsAre("query", "default", c.mime_scheme));
      // Stream 1 is left out because the answer is read from it.
      EXPECT_THAT(asked[0].streams[0], "/dev/null");
      EXPECT_THAT(asked[0].streams[2], "/dev/null");
    } else {
      EXPECT_TRUE(asked.empty());
    }
  }
}

TEST(OpenAppLink, UnsafeFallbackIsRefused) {
  FakePrograms fakes;
  fakes.add("xdg-open");
  // The first link has no scheme, so the choice falls on the fallback, which must pass the same
  // https check.
  const auto result = open_app_link("nolink", "http://discord.com/");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "not an https address");
  // A wrongly started opener would record its run a little later, so give it time before checking
  // that there is none.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fakes.runs("xdg-open").empty());
}

}  // namespace
}  // namespace kelo
