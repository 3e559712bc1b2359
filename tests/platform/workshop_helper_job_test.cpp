/*
 * Exercises the Workshop helper from both sides: the process that writes marked lines and exits
 * with a status, and the launcher that starts it, polls its progress and stops it. Dispatch is
 * tried inside the test process over a pipe, then the real binary is run, and shell scripts play
 * helpers with chosen behaviour. Those scripts leave record files beside themselves, which the
 * tests read back to learn about arguments, process ids and end of input. Waits for a helper to
 * exit have a deadline, so a hung helper fails the test instead of blocking it.
 */
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_process.hpp"
#include "platform/workshop_helper.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string M(helper_line_marker);
const std::string kUnsupportedLine = M + "fail unsupported\n";

TEST(HelperLineText, FormsReadBack) {
  struct Case {
    HelperLine line;
    std::string text;
    HelperLine read_back;
  };
  // The numbers sit at the edges of their types: 18446744073709551615 is the largest unsigned
  // 64-bit value, and -2147483647 - 1 spells the smallest 32-bit int without a literal too big for
  // int.
  const Case cases[] = {
      {helper::Ready{}, M + "ready", helper::Ready{}},
      {helper::Done{}, M + "done", helper::Done{}},
      {helper::Item{"0450", 21, 0, 18446744073709551615u}, M + "item 0450 21 0 18446744073709551615",
       helper::Item{"0450", 21, 0, 18446744073709551615u}},
      {helper::Error{"7", -2147483647 - 1}, M + "error 7 -2147483648", helper::Error{"7", -2147483647 - 1}},
      {helper::Fail{workshop::Unsupported{}}, M + "fail unsupported", helper::Fail{workshop::Unsupported{}}},
      {helper::Fail{workshop::SteamUnavailable{}}, M + "fail steam", helper::Fail{workshop::SteamUnavailable{}}},
      {helper::Fail{workshop::SignedOut{}}, M + "fail signed-out", helper::Fail{workshop::SignedOut{}}},
      {helper::Fail{workshop::Stalled{}}, M + "fail stalled", helper::Fail{workshop::Stalled{}}},
      {helper::Fail{workshop::HelperFailed{}}, M + "fail helper", helper::Fail{workshop::HelperFailed{}}},
      // A fail line carries no payload: an item failure arrives as a helper failure.
      {helper::Fail{workshop::ItemFailed{"5", 15}}, M + "fail helper", helper::Fail{workshop::HelperFailed{}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(helper_line(c.line), c.text);
    EXPECT_EQ(parse_helper_line(helper_line(c.line)), c.read_back) << c.text;
  }
}

// Runs the helper mode in this process with its output on a pipe.
std::pair<bool, std::string> dispatch(const std::vector<std::string>& args,
                                      const detail::ThreadStarter& starter = detail::start_detached_thread) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Dispatch finishes before anything reads the pipe, so its output has to fit in the pipe's
  // buffer; one short line does.
  const bool ran = detail::workshop_helper_dispatch_with(args, fds[1], starter);
  ::close(fds[1]);
  // The write end is closed by now, so read returns 0 after the last byte instead of waiting for
  // more.
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return {ran, out};
}

TEST(WorkshopHelperDispatch, Arguments) {
  struct Case {
    std::vector<std::string> args;
    bool helper_mode;
  };
  // Helper mode needs the flag directly after the program name and a folder after the flag. What
  // follows the folder does not decide it: "+2", "x" and a byte that is not UTF-8 still count as
  // helper mode.
  const Case cases[] = {
      {{"kelo"}, false},
      {{"kelo", "--workshop-helper"}, false},
      {{"kelo", "--other", "/games/DayZ"}, false},
      {{"kelo", "/games/DayZ", "--workshop-helper"}, false},
      {{"kelo", "--workshop-helper", "/games/DayZ"}, true},
      {{"kelo", "--workshop-helper", "/games/DayZ", "1", "+2", "x", "\xff"}, true},
  };
  for (const Case& c : cases) {
    // This starter reports success without running the function it is given, so no extra thread is
    // left in the test process.
    const auto [ran, out] = dispatch(c.args, [](std::function<void()>) { return true; });
    EXPECT_EQ(ran, c.helper_mode) << c.args.size();
    EXPECT_EQ(out, c.helper_mode ? kUnsupportedLine : "");
  }
}

// A starter that returns false plays a system that cannot create the thread; the answer has to be
// the same as with one.
TEST(WorkshopHelperDispatch, WithoutAWatcherThreadStillAnswers) {
  const auto [ran, out] = dispatch({"kelo", "--workshop-helper", "/games/DayZ", "1"},
                                   [](std::function<void()>) { return false; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(out, kUnsupportedLine);
}

TEST(WorkshopHelperProgram, RealBinaryWritesOneLineAndExits3) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // These lists start after the program name, unlike those given to dispatch. The flag without a
  // folder is not helper mode, so the program ends with 0 and prints nothing.
  const Case cases[] = {
      {{"--workshop-helper", "/nonexistent/DayZ", "1559212036", "42"}, 3, kUnsupportedLine},
      {{"--workshop-helper", "/nonexistent/DayZ"}, 3, kUnsupportedLine},
      {{"--workshop-helper"}, 0, ""},
      {{}, 0, ""},
  };
  for (const Case& c : cases) {
    ChildCommand command{KELO_HELPER_PROGRAM, c.args, {}};
    const auto result = run_captured(command);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->exit_status, c.status) << c.args.size();
    EXPECT_EQ(result->out, c.out) << c.args.size();
  }
  // 5 bytes of marker, 16 of "fail unsupported" and the line feed make 22.
  EXPECT_EQ(kUnsupportedLine.size(), 22u);
}

// A parent that went away leaves the helper's output without a reader: the write fails, and the
// helper still ends with its own status rather than being killed by the signal.
TEST(WorkshopHelperProgram, ExitsWith3WhenNobodyReadsItsOutput) {
  int out[2];
  // The parent keeps the write end of this pipe open until the wait is over, so the helper cannot
  // be ending because its input ended.
  int in[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(in), 0);
  ::close(out[0]);  // nobody will read
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Without this the child would hold a write end of its own standard input, and that input could
  // not end while the child lives.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  // The helper must not rely on an ignored SIGPIPE handed down by whoever starts it.
  posix_spawnattr_t attr;
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default action,
  // which kills the process. The test then shows that the helper itself deals with the signal.
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The signal mask is inherited too: a blocked SIGPIPE would stay pending and hide a helper that
  // does not handle it.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags posix_spawn ignores the default set and the mask stored above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::string program = KELO_HELPER_PROGRAM;
  std::string flag = "--workshop-helper", folder = "/nonexistent/DayZ", id = "1559212036";
  // argv takes mutable pointers and ends with a null one; the strings above own the text and have
  // to live until the spawn returns.
  char* argv[] = {program.data(), flag.data(), folder.data(), id.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(in[0]);
  // posix_spawn returns the error number instead of setting errno, so 0 means the child was
  // started.
  ASSERT_EQ(spawned, 0);

  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pid_t waited = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs. The loop therefore ends on the
  // exit, on an error, or after 20 seconds.
  while ((waited = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(in[1]);
  // Still 0 means the deadline passed; the child is killed and reaped so that it does not outlive
  // the test.
  if (waited == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the helper did not end";
  }
  // Death by signal is checked first, so that a SIGPIPE kill is reported with its number and not
  // as a wrong exit status.
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), workshop_helper_exit_status);
}

// Polls progress until the helper has exited; the lines seen on the way.
std::vector<HelperLine> follow(WorkshopHelper& helper) {
  std::vector<HelperLine> lines;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    // A single read can bring the last lines together with the exit, so the lines are stored
    // before exited is looked at.
    HelperProgress p = read_workshop_helper_progress(helper);
    lines.insert(lines.end(), p.lines.begin(), p.lines.end());
    if (p.exited || std::chrono::steady_clock::now() > give_up) {
      // Reached on exit or on timeout; the expectation fails for a timeout, and the lines so far
      // are still returned for the caller's own checks.
      EXPECT_TRUE(p.exited);
      return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(RunWorkshopHelper, TheRealHelperAnswersUnsupported) {
  TempDir game;
  auto helper = detail::start_workshop_helper(KELO_HELPER_PROGRAM, game.path(), {"1559212036"},
                                              detail::start_reader_thread);
  ASSERT_TRUE(helper.has_value()) << helper.error().text;
  // Its standard input stays open: the helper ends all the same.
  EXPECT_THAT(follow(**helper), ElementsAre(HelperLine{helper::Fail{workshop::Unsupported{}}}));
}

// A stand-in helper: a shell script in a temporary folder.
struct FakeHelper {
  TempDir dir;
  fs::path program;
  // The kernel needs the #! line and the execute permission to start the script as a program.
  explicit FakeHelper(const std::string& body) : program(dir / "helper") {
    write_file(program, "#!/bin/sh\n" + body);
    fs::permissions(program, fs::perms::owner_all);
  }
  // Scripts write next to "$0", which lies in dir, so a name used there is found here.
  fs::path record(std::string_view name) const { return dir / name; }
};

TEST(RunWorkshopHelper, StartsWithItsArgumentsFolderAndEnvironment) {
  TempDir game;
  // The three records are written before the first output line, so they are complete once follow
  // has seen the exit. \036 is octal for the 0x1e byte that starts the marker, and the first line
  // has noise in front of it.
  FakeHelper fake(
      "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
      "pwd > \"$(dirname \"$0\")/cwd\"\n"
      "echo \"$SteamAppId $SteamGameId\" > \"$(dirname \"$0\")/env\"\n"
      "printf 'noise\\036dzl ready\\n'\n"
      "printf '\\036dzl item 11 1 0 10\\n\\036dzl error 11 15\\n\\036dzl item 11 17 5 10\\n'\n"
      "printf '\\036dzl done\\n'\n");
  // "x" and "+12" are not plain digits and are dropped; "0013" passes with its zeros kept.
  std::vector<std::string> ids{"11", "x", "+12", "0013"};
  for (int i = 0; i < 300; ++i) ids.push_back(std::to_string(1000 + i));
  auto helper = detail::start_workshop_helper(fake.program.string(), game.path(), ids,
                                              detail::start_reader_thread);
  ASSERT_TRUE(helper.has_value()) << helper.error().text;
  // Each read gives the latest item of every mod, then the events in order; where the polls
  // fall depends on the machine's load, so the events are checked in order and the items only
  // for being the helper's own, the last one its latest.
  std::vector<HelperLine> events;
  std::vector<helper::Item> items;
  for (auto& line : follow(**helper)) {
    if (auto* item = std::get_if<helper::Item>(&line)) {
      items.push_back(*item);
    } else {
      events.push_back(std::move(line));
    }
  }
  EXPECT_THAT(events, ElementsAre(HelperLine{helper::Ready{}}, HelperLine{helper::Error{"11", 15}},
                                  HelperLine{helper::Done{}}));
  ASSERT_FALSE(items.empty());
  const HelperLine latest{helper::Item{"11", 17, 5, 10}};
  const HelperLine first{helper::Item{"11", 1, 0, 10}};
  // "11" is reported twice and the error comes between, but a poll may see just the newer values.
  // The last item must therefore be 17 5 10, while 1 0 10 may or may not show up.
  EXPECT_EQ(HelperLine{items.back()}, latest);
  for (const auto& item : items) {
    EXPECT_THAT(HelperLine{item}, ::testing::AnyOf(first, latest));
  }
  std::vector<std::string> expected_args{"--workshop-helper", game.path().string(), "11", "0013"};
  // At most 256 ids are passed on: "11" and "0013" plus 254 of the 300 generated ones, so the last
  // is 1253 and the rest are cut off.
  for (int i = 0; i < 254; ++i) expected_args.push_back(std::to_string(1000 + i));
  std::string joined;
  for (const auto& a : expected_args) joined += a + "\n";
  EXPECT_EQ(read_file(fake.record("args")), joined);
  // The helper's working folder is the game folder; canonical resolves symbolic links in the
  // temporary path before the comparison with what pwd printed.
  EXPECT_EQ(read_file(fake.record("cwd")), fs::canonical(game.path()).string() + "\n");
  EXPECT_EQ(read_file(fake.record("env")), "221100 221100\n");
}

TEST(RunWorkshopHelper, RefusesWithoutAValidId) {
  TempDir game;
  // The program exists and could run, so the refusal comes from the ids: none of them consists of
  // digits alone.
  auto helper = detail::start_workshop_helper("/bin/true", game.path(), {"abc", "-1", "", "+5"},
                                              detail::start_reader_thread);
  ASSERT_FALSE(helper.has_value());
  EXPECT_EQ(helper.error().text, "no mods");
  // Here the id is valid, so the failure comes from starting the program, and its kind tells a
  // missing program from other errors.
  auto missing = detail::start_workshop_helper("/nonexistent/helper", game.path(), {"1"},
                                               detail::start_reader_thread);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
}

TEST(StopWorkshopHelper, AHelperThatEndsOnEndOfInput) {
  TempDir game;
  // cat returns when its input ends, and only then is the record written; a helper killed earlier
  // would leave no file.
  FakeHelper fake("cat > /dev/null\necho eof > \"$(dirname \"$0\")/saw-eof\"\n");
  auto helper = detail::start_workshop_helper(fake.program.string(), game.path(), {"1"},
                                              detail::start_reader_thread);
  ASSERT_TRUE(helper.has_value());
  // The record is read straight after this call, so stopping has to wait for the helper to end and
  // not just close its input.
  stop_workshop_helper(**helper);
  // It ended by itself after reading to the end, not by the kill.
  EXPECT_EQ(read_file(fake.record("saw-eof")), "eof\n");
  // After a stop, progress can still be read: it reports the exit and, for a silent helper, no
  // lines.
  EXPECT_TRUE(follow(**helper).empty());
}

TEST(StopWorkshopHelper, AHelperThatIgnoresEndOfInputIsKilled) {
  TempDir game;
  // exec puts sleep in the shell's place under the same pid, so the recorded pid is the process
  // that has to be killed. sleep does not read its input and so misses the end of it.
  FakeHelper fake("echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 60\n");
  auto helper = detail::start_workshop_helper(fake.program.string(), game.path(), {"1"},
                                              detail::start_reader_thread);
  ASSERT_TRUE(helper.has_value());
  while (!fs::exists(fake.record("pid"))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The clock starts once the script has made its pid file, so the script's own start does not
  // count towards the wait.
  const auto start = std::chrono::steady_clock::now();
  stop_workshop_helper(**helper);
  const auto waited = std::chrono::steady_clock::now() - start;
  // 20 checks 100 ms apart before the kill.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(30));
  const pid_t pid = std::stoi(read_file(fake.record("pid")));
  // Signal 0 sends nothing and just tests whether the pid exists. It still succeeds for a zombie,
  // so a failure here means the process was reaped as well.
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
}

// Linux keeps one entry per thread of the process in this folder.
std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The handle owns the thread that reads the helper's output: discarding it ends and joins that
// thread, even while a process the helper left behind still holds the output open.
TEST(RunWorkshopHelper, DiscardingTheHandleJoinsItsReader) {
  TempDir game;
  // The background sleep inherits the helper's output, so the reader sees no end of it for 30
  // seconds, even after the helper itself is gone. $! is the pid of that sleep.
  FakeHelper fake("sleep 30 &\necho $! > \"$(dirname \"$0\")/left\"\ncat > /dev/null\n");
  const std::size_t before = thread_count();
  auto helper = detail::start_workshop_helper(fake.program.string(), game.path(), {"1"}, detail::start_reader_thread);
  ASSERT_TRUE(helper.has_value()) << helper.error().text;
  while (!fs::exists(fake.record("left"))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The one extra thread is the reader.
  EXPECT_EQ(thread_count(), before + 1);

  const auto start = std::chrono::steady_clock::now();
  helper->reset();
  // Ten seconds is far less than the 30 of the sleep, so a join that waited for the end of the
  // output would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The reader is gone before the left-over sleep is killed below, so its end did not depend on
  // that process.
  EXPECT_EQ(thread_count(), before);
  ::kill(std::stoi(read_file(fake.record("left"))), SIGKILL);
}

TEST(RunWorkshopHelper, NoReaderThreadEndsTheHelperNotTheLauncher) {
  TempDir game;
  FakeHelper fake("echo $$ > \"$(dirname \"$0\")/pid\"\ncat > /dev/null\n");
  // A default-constructed std::thread is not joinable, which is how a starter tells that no thread
  // could be created.
  auto helper = detail::start_workshop_helper(fake.program.string(), game.path(), {"1"},
                                              [](std::function<void()>) { return std::thread(); });
  ASSERT_FALSE(helper.has_value());
  EXPECT_EQ(helper.error().text, "failed to spawn thread");
  // The helper wrote its pid before it waited for its input, and it was stopped and reaped
  // before the error came back.
  ASSERT_TRUE(fs::exists(fake.record("pid")));
  const pid_t pid = std::stoi(read_file(fake.record("pid")));
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace kelo
