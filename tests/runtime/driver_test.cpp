/*
 * Runs the driver program as a child process and checks how it answers JSON lines on its input and
 * how it ends. The Driver class starts it in a home folder of its own, sends requests and splits
 * its output into lines; snapshots arrive unasked between the answers, so a reader must tell the
 * two apart. reply and snapshot_where keep the snapshots they pass in one shared list, so a state
 * that went by during a wait can still be found. A run ends by closing the input or by a signal,
 * after which the exit status is collected. Steam, the web hosts and the game server are played by
 * local fakes.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/workshop_helper_line.hpp"
#include "platform/child_process.hpp"
#include "runtime/shutdown.hpp"
#include "tests/runtime/catalog_documents.hpp"
#include "tests/runtime/fake_steam.hpp"
#include "tests/runtime/play_world.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/a2s_bytes.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/fake_a2s.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/https_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The driver as a child process with its stdin and stdout on pipes; `wrapper`, when given, is
// the command line the driver's own command line is appended to.
class Driver {
 public:
  Driver(const std::filesystem::path& home, const std::filesystem::path& config,
         std::vector<std::string> wrapper = {}) {
    int in[2];
    int out[2];
    // Checked with EXPECT because gtest's fatal assertions cannot be used in a constructor.
    // Close-on-exec matters here: otherwise the child would keep the writing end of its own input
    // open and never see that input end.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    // Everything the child needs is made before the fork: only async-signal-safe calls after.
    std::vector<std::string> env{"HOME=" + home.string()};
    // HOME is replaced, and XDG_CONFIG_HOME is dropped because it could move the data folder away
    // from HOME/.config, where driver_log looks. All else is passed on as it is now, so a test
    // must set its variables before it makes a Driver.
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_CONFIG_HOME=")) env.emplace_back(entry);
    }
    // These pointers lead into the strings of env, so env must not grow or change after this
    // point. execve needs the null pointer as the end of the list, here and in argv.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // With a wrapper, argv[0] is the wrapper's program. execve does not search PATH, so that first
    // entry has to be a path.
    std::vector<std::string> args = std::move(wrapper);
    for (std::string arg : {std::string(KELO_DRIVER_PROGRAM), std::string("--config"), config.string()})
      args.push_back(std::move(arg));
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A file and not a third pipe: nobody has to empty it while the driver runs, and errors() can
    // read it at any moment.
    stderr_file_ = home / "driver-stderr.txt";
    const int err = open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(err, 0);
    pid_ = fork();
    if (pid_ == 0) {
      // The copies made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 survive the
      // exec while the original descriptors close.
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err, 2);
      execve(argv[0], argv.data(), envp.data());
      // Reached only when execve fails; wait_exit then reports 127. _exit skips the exit handlers
      // and stream buffers copied from the test process, which a plain exit would run here as
      // well.
      _exit(127);
    }
    // The parent gives up the child's ends. If it kept the writing end of the output, reading
    // would never reach the end after the driver has exited.
    close(in[0]);
    close(out[1]);
    close(err);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Driver() {
    close_stdin();
    // A child already collected by wait_exit must not be signalled, since its process number may
    // belong to another process by now. Otherwise it is killed and waited for, so that a failed
    // test leaves no process behind.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdout_);
  }

  void send(const std::string& line) {
    // The newline ends the request, so `line` itself must not contain one. The pipe blocks when
    // full: a request of 200,000 bytes gets through only as the driver reads it.
    const std::string text = line + "\n";
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void signal(int number) { kill(pid_, number); }
  void close_stdin() {
    // May be called twice, as the destructor calls it again; the -1 keeps a reused descriptor from
    // being closed by mistake.
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // The next line, or none after `limit`.
  std::optional<json> next(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Lines already in the buffer go first. One read can bring several, and polling before
      // handing them out would wait for output that is already here.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return json::parse(line);
      }
      // The time left is worked out anew on each round, so pieces of an unfinished line cannot
      // stretch the limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const auto n = read(stdout_, chunk, sizeof chunk);
      // The end of the output gives none just as a timeout does, so a caller cannot tell the two
      // apart from the result.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The answer to the call `id`; the snapshots printed meanwhile go to `seen`.
  std::optional<json> reply(int id, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Waits in slices of a second, so that a quiet driver does not keep the loop from checking
      // its own deadline.
      auto line = next(1s);
      if (!line) continue;
      if (line->contains("snapshot")) {
        seen.push_back((*line)["snapshot"]);
        continue;
      }
      // An answer with another id is dropped, so calls must be waited for in the order in which
      // they are answered. Reading a missing "id" yields null here, which equals no number.
      if ((*line)["id"] == id) return line;
    }
    return std::nullopt;
  }
  // The first snapshot, among those seen and the coming ones, for which `wanted` holds.
  template <class Wanted>
  std::optional<json> snapshot_where(Wanted wanted, std::chrono::milliseconds limit = 30s) {
    // The list is not cleared, so a condition that already held earlier is met at once by that old
    // snapshot.
    for (const auto& s : seen)
      if (wanted(s)) return s;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = next(1s);
      // Answers that arrive during this wait are dropped, so call reply first when the answer
      // still matters.
      if (!line || !line->contains("snapshot")) continue;
      seen.push_back((*line)["snapshot"]);
      if (wanted(seen.back())) return seen.back();
    }
    return std::nullopt;
  }
  // Filled by reply and snapshot_where alone; snapshots taken with next or rest are not added.
  std::vector<json> seen;

  // What the driver wrote to its standard error so far.
  testing::ChildOutput errors() const { return {testing::slurp(stderr_file_)}; }

  // Every line up to the end of the driver's output, or what came within `limit`.
  std::vector<json> rest(std::chrono::milliseconds limit = 30s) {
    std::vector<json> lines;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Empties the buffer before polling again. Answers and snapshots both go into the result, in
      // the order they were printed.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        lines.push_back(json::parse(buffer_.substr(0, end)));
        buffer_.erase(0, end + 1);
        continue;
      }
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 1000) < 0) break;
      // A poll that timed out leaves revents at zero and goes round again to check the deadline. A
      // hang-up without data must go on to the read, which returns 0 there and ends the loop.
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char chunk[65536];
      const auto n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return lines;
  }

  // The exit status, or none when it has not ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG returns at once while the child still runs, which is what makes the limit
      // possible. A successful call collects the child, so a second wait_exit finds nothing more
      // and gives none.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // A death by signal is told apart from a normal end the way shells do it: SIGKILL is 9 and
        // gives 137, which no check for 0 can mistake.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  // Bytes read but not yet handed out, shared by next and rest; an unfinished line waits here for
  // its newline.
  std::string buffer_;
  std::filesystem::path stderr_file_;
};

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // Moves on by one character after each match, so overlapping ones count too: "aa" is found twice
  // in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::filesystem::path driver_log(const std::filesystem::path& home) {
  return home / ".config" / "com.tamsu.kelolauncher" / "logs" / "launcher.log";
}

// Sends `signal` and checks that the driver ends by itself as at the end of its input: status 0,
// within the exit's bound, nothing on standard error.
void expect_orderly_end(Driver& driver, int signal) {
  // Started before the signal goes out, so the measured time covers the whole way to the exit.
  testing::Stopwatch watch;
  driver.signal(signal);
  // The output is read to its end first, so that a full pipe cannot hold up the exit that is being
  // timed.
  driver.rest(10s);
  // Left to its default action, SIGTERM would show as 128 + 15 = 143, so 0 means that the driver
  // handled it.
  EXPECT_EQ(driver.wait_exit(10s), 0) << driver.errors();
  EXPECT_LT(watch.seconds(), std::chrono::duration<double>(kExitBound).count());
  const auto errors = driver.errors();
  EXPECT_TRUE(errors.text.empty()) << errors;
}

std::filesystem::path quiet_config(const testing::TempDir& home) {
  const auto config = home / "driver.json";
  // No servers, no keys and no catalog address, so there is nothing to fetch or query. The server
  // list is JSON text inside a JSON string, hence the quoted "[]\n".
  testing::write_file(config, R"({"builtin_servers": "[]\n", "catalog_keys": [], "catalog_url": null})");
  return config;
}

TEST(Driver, AReaderThatStopsReadingHoldsUpNothingButTheOutput) {
  testing::TempDir home;
  Driver driver(home.path(), quiet_config(home));
  // The first line shows that the driver is up; from here on its output is deliberately left
  // unread.
  ASSERT_TRUE(driver.next());
  // Each switch publishes a snapshot: far more output than the pipe holds while nobody reads.
  constexpr std::size_t switches = 120;
  // Odd ids switch on and even ones off, so each call asks for the opposite of the one before it.
  for (std::size_t id = 1; id <= switches; ++id)
    driver.send(json{{"id", id}, {"cmd", "set_ru_relay"}, {"args", {{"on", id % 2 == 1}}}}.dump());
  std::string log;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Progress is taken from the log file, because reading the output to see it would clear the very
  // blockage under test.
  while (count_of(log, "ru relay: ") < switches && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    // The log may not exist yet in the first rounds, so its absence just means another try.
    std::error_code ec;
    if (std::filesystem::exists(driver_log(home.path()), ec)) log = testing::slurp(driver_log(home.path()));
  }
  EXPECT_EQ(count_of(log, "ru relay: "), switches) << "the commands stalled behind the output";

  // Nothing was lost meanwhile: every answer comes once the output is read.
  driver.close_stdin();
  // With the input closed, rest stops at the end of the output and not at its time limit. A set is
  // used so that an answer given twice cannot make up for a lost one.
  std::set<int> answered;
  for (const auto& line : driver.rest())
    if (line.contains("id")) answered.insert(line["id"].get<int>());
  EXPECT_EQ(answered.size(), switches);
  EXPECT_EQ(driver.wait_exit(10s), 0);
}

TEST(Driver, TheEndOfInputWaitsForTheAnswersOfRunningCommands) {
  testing::TempDir home;
  Driver driver(home.path(), quiet_config(home));
  constexpr int calls = 40;
  // All forty calls are sent without reading any answer, and the input closes right behind them,
  // so the driver meets its end of input with work still to answer.
  for (int id = 1; id <= calls; ++id)
    driver.send(json{{"id", id}, {"cmd", "set_auto_update"}, {"args", {{"on", id % 2 == 1}}}}.dump());
  driver.close_stdin();
  std::set<int> answered;
  for (const auto& line : driver.rest()) {
    if (!line.contains("id")) continue;
    EXPECT_EQ(line["ok"], true) << line.dump();
    answered.insert(line["id"].get<int>());
  }
  // Ids are counted and not lines, so all forty calls must have been answered, each successfully
  // as checked above.
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(calls));
  EXPECT_EQ(driver.wait_exit(10s), 0) << driver.errors();
}

TEST(Driver, ALoopThatOutlivesTheStopFailsTheExitAndIsNamed) {
  // Steam's library list is a pipe nobody writes: the readiness tick's read of it blocks until
  // the step's time limit, past the driver's wait for the loops.
  testing::TempDir home;
  const auto steamapps = home / ".local/share/Steam/steamapps";
  std::filesystem::create_directories(steamapps);
  ASSERT_EQ(mkfifo((steamapps / "libraryfolders.vdf").c_str(), 0600), 0);
  // A chosen server, so that the tick looks for the game.
  const auto config = home / "driver.json";
  testing::write_file(config, R"({
    "builtin_servers": "[{\"id\": \"main\", \"name\": \"Main\", \"host\": \"127.0.0.1\", \"port\": 2302}]\n",
    "catalog_keys": [],
    "catalog_url": null
  })");
  Driver driver(home.path(), config);
  ASSERT_TRUE(driver.next());
  // Nothing visible tells when the tick has entered its blocking read, so the test gives it a
  // second to get there.
  std::this_thread::sleep_for(1s);
  driver.close_stdin();
  const auto status = driver.wait_exit(20s);
  // An exit must come at all: the blocked loop may make the status a failure, but it must not keep
  // the process alive.
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  const auto errors = driver.errors();
  EXPECT_TRUE(errors.contains("tick")) << errors;
  // The log names it too, before the process ends.
  const std::string log = testing::slurp(driver_log(home.path()));
  const auto exit_line = log.find("exit: still running after");
  ASSERT_NE(exit_line, std::string::npos) << log;
  // Searched from the exit line onwards, so that an earlier mention of the word in the log does
  // not count.
  EXPECT_NE(log.find("tick", exit_line), std::string::npos) << log;
}

// SIGHUP too: closing the terminal that started it is an ordinary way to end it.
TEST(Driver, SigtermSigintAndSighupEndItAsItsEndOfInputDoesWithAFetchInFlight) {
  // Each signal gets its own host, home folder and driver, so no catalog state carries over from
  // one round to the next.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    testing::HttpsFixture host;
    testing::FixtureAnswer silent;
    // The host takes the request and gives no answer, which keeps the fetch open until the driver
    // gives it up.
    silent.silent = true;
    host.on("/catalog.json", silent);
    host.on("/catalog.json.sig", silent);
    testing::TempDir home;
    const auto config = home / "driver.json";
    // A braced list with one value becomes a JSON array here, so catalog_keys is written as a list
    // holding one key.
    testing::write_file(config, json{{"builtin_servers", "[]\n"},
                                     {"catalog_keys", {testing::catalog_key().public_text}},
                                     {"catalog_url", host.url("/catalog.json")},
                                     {"extra_ca_file", host.ca_file().string()}}
                                    .dump());
    Driver driver(home.path(), config);
    ASSERT_TRUE(driver.next());
    // The signal may go out only after the request has reached the host; sent sooner, it might
    // find no fetch in flight.
    const auto asked_by = std::chrono::steady_clock::now() + 20s;
    while (host.requests().empty() && std::chrono::steady_clock::now() < asked_by) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(host.requests().empty()) << "the catalog was never asked for";
    // Its input still open: only the signal ends it.
    expect_orderly_end(driver, signal);
  }
}

// Quitting (SIGTERM, SIGINT: the window's Quit) while a re-download waits for a Steam that
// ignores "-shutdown": the command waits on something outside that the stop does not reach, and
// the exit still ends it on the strand, within its bound.
TEST(Driver, EndsWithinItsBoundWhileARedownloadWaitsForSteamToClose) {
  // Where the helper names a reason that this machine cannot run the play tests, the test is
  // skipped with that reason and does not fail.
  if (const auto why = testing::map_count_unavailable()) GTEST_SKIP() << *why;
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    testing::PlayWorld world;
    world.steam().ignore_shutdown();
    Driver driver(world.home(), world.config(), world.wrapper());
    driver.send(R"({"id": 1, "cmd": "select_server", "args": {"id": "alpha"}})");
    ASSERT_TRUE(driver.reply(1));
    ASSERT_TRUE(driver.snapshot_where([](const json& s) {
      return s["readiness"].is_object() && s["readiness"]["state"] == "READY";
    })) << "never READY";
    // dump puts the quotes around the id, so it can be joined into the request text as a JSON
    // string.
    const std::string mod = json(std::string(testing::PlayWorld::mod_id)).dump();
    driver.send(R"({"id": 2, "cmd": "check_mod_files", "args": {"modId": )" + mod + "}}");
    auto checked = driver.reply(2);
    ASSERT_TRUE(checked);
    ASSERT_EQ((*checked)["ok"], true) << checked->dump();
    driver.send(R"({"id": 3, "cmd": "redownload_mod", "args": {"modId": )" + mod + "}}");
    // The recorded run proves that the re-download has got as far as asking Steam to close. Its
    // own answer is not waited for, as this Steam does not close.
    ASSERT_EQ(world.steam().wait_for_runs(1), std::vector<std::string>{"-shutdown"});
    // Leaves the command time to settle into its wait before the signal arrives.
    std::this_thread::sleep_for(300ms);

    expect_orderly_end(driver, signal);
  }
}

// A line that is no request still gets one answer, without an id, and the driver goes on.
TEST(Driver, ALineItCannotReadIsAnsweredWithoutAnId) {
  testing::TempDir home;
  Driver driver(home.path(), quiet_config(home));
  ASSERT_TRUE(driver.next());
  // Brackets 100,000 deep: a reader that calls itself for each level could run out of stack on
  // them.
  const std::string deep_array = std::string(100'000, '[') + std::string(100'000, ']');
  std::string deep_args = "{\"id\": 5, \"cmd\": \"set_profile_name\", \"args\": {\"name\": ";
  // Here the depth sits inside a request that otherwise has the right form. It cannot be read as a
  // whole, so its id 5 must not appear in the answer.
  for (int i = 0; i < 100'000; ++i) deep_args += "{\"a\":";
  deep_args += "1" + std::string(100'000, '}') + "}}";
  const std::string lines[] = {
      "not json",
      "{\"id\": 1, \"cmd\": \"get_snapshot\", \"args\": {\"x\": \"\xff\xfe\"}}",
      "[{\"id\": 2, \"cmd\": \"get_snapshot\"}]",
      "42",
      deep_array,
      deep_args,
  };
  // All lines go to the same driver, so each one also shows that the line before it did no lasting
  // damage.
  for (const auto& line : lines) {
    SCOPED_TRACE(line.substr(0, 60));
    driver.send(line);
    auto reply = driver.next();
    while (reply && reply->contains("snapshot")) reply = driver.next();
    ASSERT_TRUE(reply) << driver.errors();
    EXPECT_EQ((*reply)["id"], nullptr);
    EXPECT_EQ((*reply)["ok"], false);
    ASSERT_TRUE((*reply)["error"].is_string());
    // The error must stay short, which a message quoting a line of 200,000 characters would not.
    EXPECT_LT((*reply)["error"].get<std::string>().size(), 300u);
  }
  // A proper request afterwards is answered under its id again, so the reading of lines is back in
  // step.
  driver.send(R"({"id": 9, "cmd": "get_snapshot", "args": {}})");
  auto reply = driver.reply(9);
  ASSERT_TRUE(reply) << driver.errors();
  EXPECT_EQ((*reply)["ok"], true);
  driver.close_stdin();
  EXPECT_EQ(driver.wait_exit(10s), 0) << driver.errors();
}

// A request that can be read but names no command is answered under its id, and says what it
// lacks rather than that a command with no name is missing.
TEST(Driver, ARequestWithoutACommandNameIsAnsweredUnderItsIdSayingSo) {
  testing::TempDir home;
  Driver driver(home.path(), quiet_config(home));
  ASSERT_TRUE(driver.next());
  // A missing name, a null, a value of the wrong type and an empty text all count as no name and
  // get the same answer.
  const struct {
    int id;
    const char* line;
  } cases[] = {
      {21, R"({"id": 21, "args": {}})"},
      {22, R"({"id": 22, "cmd": null, "args": {}})"},
      {23, R"({"id": 23, "cmd": 7})"},
      {24, R"({"id": 24, "cmd": ["get_snapshot"]})"},
      {25, R"({"id": 25, "cmd": ""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    driver.send(c.line);
    // Waits for this very id, so an answer without one, as given to unreadable lines, would fail
    // here.
    auto reply = driver.reply(c.id);
    ASSERT_TRUE(reply) << driver.errors();
    EXPECT_EQ(*reply, json({{"id", c.id}, {"ok", false}, {"error", "the call names no command"}}));
  }
  driver.close_stdin();
  EXPECT_EQ(driver.wait_exit(10s), 0) << driver.errors();
}

TEST(Driver, ServesTheWorkshopHelperAsTheProgramDoes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // The expected output is one line: the marker from the shared header, then the result and its
  // reason.
  const std::string unsupported = std::string(helper_line_marker) + "fail unsupported\n";
  const Case cases[] = {
      {{"--workshop-helper", "/nonexistent/DayZ", "1559212036", "42"}, 3, unsupported},
      {{"--workshop-helper", "/nonexistent/DayZ"}, 3, unsupported},
  };
  for (const auto& k : cases) {
    // Started without the Driver class and without --config: the helper arguments alone decide
    // what the program does. Both the full and the cut-short argument list end with status 3.
    const auto result = run_captured(ChildCommand{KELO_DRIVER_PROGRAM, k.args, {}});
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->exit_status, k.status);
    EXPECT_EQ(result->out, k.out);
  }
}

TEST(Driver, PrintsSeqZeroThenOneAnswersCommandsAndEndsWithItsInput) {
  testing::TempDir home;
  const auto config = home / "driver.json";
  // Reads as JSON within JSON, so the quotes of the server list are escaped. The shorter tick of
  // half a second keeps the loops busy during the test.
  testing::write_file(config, R"({
    "builtin_servers": "[{\"id\": \"main\", \"name\": \"Main\", \"host\": \"127.0.0.1\", \"port\": 2302}]\n",
    "catalog_keys": [],
    "catalog_url": null,
    "timing": {"tick_every": 0.5, "launch_wait": 1.5}
  })");
  Driver driver(home.path(), config);
  auto first = driver.next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["snapshot"]["seq"], 0);
  auto second = driver.next();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["snapshot"]["seq"], 1);
  // No command has selected a server yet, but the only one in the list already stands as the
  // chosen one.
  EXPECT_EQ((*second)["snapshot"]["settings"]["server_id"], "main");
  EXPECT_EQ((*second)["snapshot"]["servers"][0]["address"], "127.0.0.1:2302");

  // The space after the name is intended: names must match exactly. The error quotes the name as
  // sent, which is why two spaces stand before "not found".
  driver.send(R"({"id": 7, "cmd": "get_snapshot ", "args": {}})");
  // The loops may publish meanwhile: the answer is the next line with an id.
  auto reply = driver.next();
  while (reply && reply->contains("snapshot")) reply = driver.next();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json::parse(R"({"id": 7, "ok": false, "error": "Command get_snapshot  not found"})"));

  driver.send(R"({"id": 8, "cmd": "get_snapshot", "args": {}})");
  reply = driver.next();
  while (reply && reply->contains("snapshot")) reply = driver.next();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["id"], 8);
  EXPECT_EQ((*reply)["ok"], true);
  // At least 1 and not exactly 1, because the loops may have published further snapshots by now.
  EXPECT_GE((*reply)["value"]["seq"].get<int>(), 1);
  EXPECT_EQ((*reply)["value"]["settings"]["server_id"], "main");

  // The voice module's commands are served as the program serves them.
  driver.send(R"({"id": 9, "cmd": "voice_native_supported", "args": {}})");
  reply = driver.reply(9);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true) << reply->dump();

  driver.close_stdin();
  EXPECT_EQ(driver.wait_exit(5s), 0);
  // The data directory is the program's own.
  EXPECT_TRUE(std::filesystem::exists(home / ".config" / "com.tamsu.kelolauncher" / "logs" / "launcher.log"));
}

TEST(Driver, TheServerLoopShowsWhatTheServerAnswers) {
  // The fake answers with the info payload built from default values; the name and the 42 players
  // checked below come from there.
  testing::FakeA2sServer server(json{{"info", testing::to_hex(testing::a2s_bytes::info_payload({}))}});
  testing::TempDir home;
  const auto config = home / "driver.json";
  // The query port is the one the fake listens on. The game port 2302 is only configured and
  // nothing in this test serves it.
  const json servers = json::array({json{{"id", "main"}, {"name", "Main"}, {"host", "127.0.0.1"}, {"port", 2302},
                                         {"query_port", server.port()}}});
  testing::write_file(config, json{{"builtin_servers", servers.dump()}, {"catalog_url", nullptr}}.dump());
  Driver driver(home.path(), config);
  std::optional<json> shown;
  // Ends at the first snapshot with live data, or when no line comes for five seconds. Parts that
  // are absent read as null, so snapshots from before the answer are passed over.
  for (auto line = driver.next(); line; line = driver.next()) {
    const json& live = (*line)["snapshot"]["servers"][0]["live"];
    if (live.is_object()) {
      shown = live;
      break;
    }
  }
  ASSERT_TRUE(shown) << "no snapshot showed the server's answer";
  EXPECT_EQ((*shown)["name"], "KELO Chernarus");
  EXPECT_EQ((*shown)["players"], 42);
  driver.close_stdin();
  EXPECT_EQ(driver.wait_exit(5s), 0);
}

TEST(Driver, ListsTheServersOfTheSignedCatalogOnTheDataHost) {
  testing::HttpsFixture host;
  // The expiry is reckoned from the real clock, 86,400 seconds or one day ahead, so the catalog is
  // in date whenever the test runs.
  const auto wall_now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const std::string body = testing::catalog_json(
      {.expires_at = wall_now + 86'400, .servers = {testing::catalog_server("alpha"), testing::catalog_server("beta")}});
  host.on("/catalog.json", testing::FixtureAnswer::text(200, body));
  // The signature covers the exact bytes of `body`, and the same string is served above; any
  // reformatting in between would make it invalid.
  host.on("/catalog.json.sig", testing::FixtureAnswer::text(200, testing::sign_p256(testing::catalog_key(), body)));

  testing::TempDir home;
  const auto config = home / "driver.json";
  json file = {{"catalog_keys", {testing::catalog_key().public_text}},
               {"catalog_url", host.url("/catalog.json")},
               {"extra_ca_file", host.ca_file().string()}};
  testing::write_file(config, file.dump());
  Driver driver(home.path(), config);
  std::vector<std::string> ids;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Snapshots with an empty server list are passed over, and the first one that lists servers must
  // already be free of errors and not outdated.
  while (ids.empty() && std::chrono::steady_clock::now() < deadline) {
    auto line = driver.next(1s);
    if (!line || !line->contains("snapshot")) continue;
    for (const auto& server : (*line)["snapshot"]["servers"]) ids.push_back(server["id"]);
    if (!ids.empty()) {
      EXPECT_EQ((*line)["snapshot"]["catalog_outdated"], false);
      EXPECT_TRUE((*line)["snapshot"]["config_error"].is_null());
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "beta"}));
  driver.close_stdin();
  EXPECT_EQ(driver.wait_exit(5s), 0);
}

TEST(Driver, PlaysOnTheChosenServerOfTheSignedCatalog) {
  if (const auto why = testing::map_count_unavailable()) GTEST_SKIP() << *why;
  const std::string mod_id(testing::PlayWorld::mod_id);
  // The world brings the server "alpha" itself; with "beta" added the list has two entries, which
  // the first wait below looks for.
  testing::PlayWorld world({.more_servers = {testing::catalog_server("beta")}});
  const auto home = world.home();
  Driver driver(home, world.config(), world.wrapper());
  ASSERT_TRUE(driver.snapshot_where([](const json& s) { return s["servers"].size() == 2; }))
      << "the catalog's servers were never listed";

  driver.send(R"({"id": 1, "cmd": "select_server", "args": {"id": "alpha"}})");
  auto reply = driver.reply(1);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json::parse(R"({"id": 1, "ok": true, "value": null})"));
  // The server id is checked with the state, so a READY that belongs to another server does not
  // count.
  const auto ready = driver.snapshot_where([](const json& s) {
    return s["readiness"].is_object() && s["readiness"]["server_id"] == "alpha" && s["readiness"]["state"] == "READY";
  });
  // Taking the last element is allowed because the wait for two servers has already put at least
  // one snapshot in the list.
  ASSERT_TRUE(ready) << "never READY; last readiness: " << driver.seen.back().value("readiness", json()).dump();
  EXPECT_EQ((*ready)["readiness"]["mods"][0]["id"], mod_id);
  // The driver asks for the mod's details by running curl, so the fake curl's record shows which
  // id was requested.
  const auto details = world.programs().runs("curl");
  ASSERT_FALSE(details.empty());
  EXPECT_NE(std::find(details[0].args.begin(), details[0].args.end(), fmt::format("publishedfileids[0]={}", mod_id)),
            details[0].args.end());

  driver.send(R"({"id": 2, "cmd": "launch", "args": {}})");
  reply = driver.reply(2);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json::parse(R"({"id": 2, "ok": true, "value": null})"));
  // Steam is a process of its own and may record its run after the launch has been answered, hence
  // the wait.
  const auto runs = world.steam().wait_for_runs(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], testing::PlayWorld::launch_arguments());
  // Launching places a link named "@" plus the mod id in the game folder, and its target has to be
  // the mod's own folder.
  EXPECT_EQ(std::filesystem::read_symlink(world.game() / fmt::format("@{}", mod_id)),
            testing::PlayWorld::mod_link_target());
  const auto data = world.data();
  // The launch journal is read straight from the data folder, since it must be on disk while the
  // driver is still running.
  const json journal = json::parse(testing::slurp(data / "state/launch.json"));
  EXPECT_EQ(journal["server_id"], "alpha") << journal.dump();
  EXPECT_GE(journal["started_unix"].get<std::uint64_t>(), world.wall_now);
  EXPECT_TRUE(driver.snapshot_where(
      [](const json& s) { return s["readiness"].is_object() && s["readiness"]["state"] == "LAUNCHING"; }));
  EXPECT_NE(testing::slurp(data / "logs/launcher.log").find("play: alpha"), std::string::npos);

  driver.close_stdin();
  EXPECT_EQ(driver.wait_exit(5s), 0);
}

// A stand-in browser first on PATH: it records the address it is given and goes straight back
// to the loopback callback with a code, as the site would send it after the player agreed.
void browser_that_agrees(const testing::FakePrograms& programs) {
  const auto dir = programs.dir();
  // For an address ending in "?port=4100&state=ab" the two sed calls give 4100 and ab, and the
  // state goes back unchanged. curl runs in the background so that the opener returns at once, and
  // --noproxy keeps a proxy from the environment out of the loopback request.
  testing::write_file(dir / "xdg-open",
                      "#!/bin/sh\n"
                      "printf '%s\\n' \"$1\" >> '" + (dir / "opened").string() + "'\n"
                      "port=$(printf '%s' \"$1\" | sed -n 's/.*[?&]port=\\([0-9]*\\).*/\\1/p')\n"
                      "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([A-Za-z0-9_-]*\\).*/\\1/p')\n"
                      "curl -s --noproxy '*' -o /dev/null \"http://127.0.0.1:$port/callback?code=c0de&state=$state\" &\n");
  // Without the execute permission the script would be passed over in the search of PATH.
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
}

TEST(Driver, SignsInShowsTheSiteConfirmedAccountAndSignsOut) {
  // The site, and Steam's avatar host answered by the same loopback server under its own name.
  testing::HttpsFixture site({"avatars.steamstatic.com"});
  // A key of forty equal letters is easy to find again, both in the logout request and in the
  // search of the log.
  const std::string key(40, 'k');
  site.on("/auth/launcher/token", testing::FixtureAnswer::text(200, R"({"format": 1, "key": ")" + key + R"("})"));
  // The name carries spaces at both ends, a control character and a zero-width space; what the
  // snapshot shows must be just "Ann".
  site.on("/auth/me", testing::FixtureAnswer::text(
                          200, R"({"format": 1, "signedIn": true, "steamId": "76561198000000001",)"
                               R"( "name": "  An\u0007n\u200b  ", "avatar": "https://avatars.steamstatic.com/ab/cd_full.jpg"})"));
  // The length 12 is given because the bytes contain zeros. In base64 each three bytes become four
  // characters, so FF D8 FF turns into "/9j/" and the whole into the 16 characters expected below,
  // without padding.
  auto picture = testing::FixtureAnswer::text(200, std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01", 12));
  picture.headers.emplace_back("Content-Type", "image/jpeg");
  site.on("/ab/cd_full.jpg", picture);
  site.on("/auth/launcher/logout", testing::FixtureAnswer::text(204, ""));

  testing::FakePrograms programs;
  browser_that_agrees(programs);
  // No session bus: the key goes to the key file of the data directory.
  testing::TempDir home;
  // Set before the driver is made, as its constructor copies the environment for the child.
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", (home / "run").string());
  std::filesystem::create_directories(home / "run");
  const auto config = home / "driver.json";
  // connect_to sends connections for the avatar host's port 443 to the fixture's port on the
  // loopback address, so the real host is never asked.
  testing::write_file(config, json{{"builtin_servers", "[]\n"},
                                   {"catalog_url", nullptr},
                                   {"site_base", site.url("/")},
                                   {"extra_ca_file", site.ca_file().string()},
                                   {"connect_to", {fmt::format("avatars.steamstatic.com:443:127.0.0.1:{}", site.port())}}}
                                  .dump());
  Driver driver(home.path(), config);

  driver.send(R"({"id": 1, "cmd": "sign_in", "args": {"language": "en"}})");
  auto reply = driver.reply(1);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json::parse(R"({"id": 1, "ok": true, "value": null})"));
  // Waits for the avatar as well as the state, since the picture needs a fetch of its own and may
  // be shown later than the account.
  const auto signed_in = driver.snapshot_where([](const json& s) {
    return s["sign_in"]["state"] == "SIGNED_IN" && s["steam_account"].is_object() &&
           s["steam_account"]["avatar"].is_string();
  });
  ASSERT_TRUE(signed_in) << "never signed in with the confirmed account";
  EXPECT_EQ((*signed_in)["steam_account"], json({{"id", "76561198000000001"},
                                                 {"name", "Ann"},
                                                 {"avatar", "data:image/jpeg;base64,/9j/4AAQSkZJRgAB"},
                                                 {"verified", true}}));

  driver.send(R"({"id": 2, "cmd": "sign_in", "args": {"language": "en"}})");
  reply = driver.reply(2);
  ASSERT_TRUE(reply);
  // A second sign-in is refused with an error and leaves the first one standing; the sign-out that
  // follows relies on that.
  EXPECT_EQ((*reply)["error"], json({{"code", "ACTION_FAILED"}, {"action", "SIGN_IN"}, {"detail", "already signed in"}}));

  driver.send(R"({"id": 3, "cmd": "sign_out", "args": {}})");
  reply = driver.reply(3);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json::parse(R"({"id": 3, "ok": true, "value": null})"));
  EXPECT_TRUE(driver.snapshot_where([](const json& s) {
    return s["sign_in"]["state"] == "SIGNED_OUT" && s["steam_account"].is_null();
  }));
  // The request may reach the site after the command has been answered, so the record is searched
  // for up to about five seconds.
  std::optional<testing::RecordedRequest> logout;
  for (int i = 0; i < 500 && !logout; ++i) {
    for (const auto& r : site.requests())
      if (r.target == "/auth/launcher/logout") logout = r;
    if (!logout) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(logout) << "the site never heard of the sign-out";
  // The logout has to carry the key that is being given up, as it tells the site which sign-in to
  // end.
  EXPECT_EQ(logout->header("Authorization"), "Bearer " + key);

  driver.close_stdin();
  EXPECT_EQ(driver.wait_exit(5s), 0);
  // Read after the exit, so that what the driver logged while stopping is included.
  const std::string log = testing::slurp(home / ".config/com.tamsu.kelolauncher/logs/launcher.log");
  EXPECT_NE(log.find("steam sign-in: signed out, ended on the site"), std::string::npos) << log;
  EXPECT_EQ(log.find(key), std::string::npos) << "the key is never logged";
}

}  // namespace
}  // namespace kelo
