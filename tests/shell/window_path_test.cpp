// The main path in the launcher's own window: the real shell, core and page (the page fixture
// with tests/shell/window_path.js added) on the virtual display, in the world of the headless
// driver's play test. The page plays as a player does and holds still at each step while this
// test looks at the window, at what the page asked of the launcher and at what reached Steam.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/shutdown.hpp"
#include "tests/runtime/play_world.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What the window wrote to its standard error (`log`), as a failure may quote it.
testing::ChildOutput its_log(const std::filesystem::path& log) { return {testing::read_file(log)}; }

// The page fixture as a child process in `world`: its HOME, PATH (fake steam and curl first) and
// the game's mapping limit; stdout read line by line, a line on stdin ends a pause.
class Window {
 public:
  Window(const testing::PlayWorld& world, const std::filesystem::path& script, const std::filesystem::path& log) {
    int in[2];
    int out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> env{"HOME=" + world.home().string(), "LANG=en_GB.UTF-8"};
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      const auto name = entry.substr(0, entry.find('='));
      if (name == "ASAN_OPTIONS") {
        // GTK, fontconfig and WebKit keep allocations for the life of the process by design.
        env.emplace_back(std::string(entry) + ":detect_leaks=0");
      } else if (name != "HOME" && name != "LANG" && name != "LANGUAGE" && !name.starts_with("LC_") &&
                 name != "XDG_CONFIG_HOME" && name != "XDG_DATA_HOME") {
        env.emplace_back(entry);
      }
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = world.wrapper();
    for (std::string arg : {std::string(KELO_PAGE_FIXTURE_PROGRAM), std::string(), script.string(),
                            world.config().string()})
      args.push_back(std::move(arg));
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (err >= 0) dup2(err, 2);
      setpgid(0, 0);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (err >= 0) close(err);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Window() {
    close(stdin_);
    // The window, WebKit's processes and the mount wrapper go together.
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      for (int i = 0; !ended_ && i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
      kill(-pid_, SIGKILL);
      if (!ended_) waitpid(pid_, nullptr, 0);
    }
    close(stdout_);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The next line, or none after `limit`.
  std::optional<json> next(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return json::parse(line, nullptr, false);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const auto n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void resume() { ASSERT_EQ(write(stdin_, "\n", 1), 1); }

  // Sends `signal` to the launcher alone, as a session's end does, and waits up to `limit` for it
  // to end: its exit status, 128 + the signal that ended it, or none while it is still there.
  std::optional<int> end_by(int signal, std::chrono::milliseconds limit) {
    EXPECT_EQ(kill(pid_, signal), 0);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

// What a step's check sees: the world, the page's report and what it asked of the launcher.
struct Seen {
  testing::PlayWorld& world;
  const json& value;
  const std::vector<std::string>& calls;
  long count(std::string_view name) const { return std::count(calls.begin(), calls.end(), name); }
};

// The number of colours in a picture; none when it cannot be read.
std::optional<int> colours(const std::filesystem::path& file) {
  const auto run = testing::run_shell(fmt::format("convert '{}' -format %k info: 2>/dev/null", file.string()), 60s);
  if (run.status != 0 || run.output.text.empty()) return std::nullopt;
  return std::atoi(run.output.text.c_str());
}

// A screenshot of the display in the results folder. On a loaded machine WebKit may paint the
// page a moment after it holds still, so a picture of the bare window is taken again.
void screenshot(const std::string& name) {
  const std::filesystem::path dir = KELO_WINDOW_PATH_SHOTS;
  std::filesystem::create_directories(dir);
  const auto file = dir / fmt::format("window-path-{}.png", name);
  std::optional<int> count;
  for (int i = 0; i < 10 && count.value_or(0) <= 200; ++i) {
    if (i > 0) std::this_thread::sleep_for(500ms);
    const auto shot = testing::run_shell(fmt::format("import -window root '{}'", file.string()), 60s);
    ASSERT_EQ(shot.status, 0) << shot.output;
    count = colours(file);
  }
  // The page draws the map: a picture with only a few colours is a window without it.
  EXPECT_GT(count.value_or(0), 200) << file;
}

// The snapshot events the page got from its first look to a launch under way: READY came in an
// event (the launcher got ready only after the first look), LAUNCHING in a later one, and seq
// increases throughout.
void check_launch_events(const json& events) {
  ASSERT_TRUE(events.is_array());
  const auto stalled = std::adjacent_find(events.begin(), events.end(), [](const json& a, const json& b) {
    return !(b["seq"].get<double>() > a["seq"].get<double>());
  });
  EXPECT_TRUE(stalled == events.end()) << "seq does not increase after " << (stalled == events.end() ? "" : stalled->dump())
                                       << ": " << events.dump();
  const auto state = [](std::string_view name) { return [name](const json& e) { return e["state"] == name; }; };
  const auto ready = std::find_if(events.begin(), events.end(), state("READY"));
  ASSERT_NE(ready, events.end()) << "no event brought READY: " << events.dump();
  EXPECT_NE(std::find_if(ready, events.end(), state("LAUNCHING")), events.end())
      << "no event after READY brought LAUNCHING: " << events.dump();
}

// The page's first look, with the world's game server still silent: the page shows the catalog's
// server, the launcher is not ready, and the page asked for the snapshot once. Then the server
// answers, and the launcher can get ready.
void first_look_then_server_answers(const Seen& s) {
  EXPECT_EQ(s.value["name"], "Alpha");
  EXPECT_FALSE(s.value["ready"].get<bool>()) << s.value;
  EXPECT_EQ(s.count("get_snapshot"), 1);
  s.world.server().answer();
}

// Steam's runs once a launch under way would have reached it: the first within its bound, then
// a moment for a second one.
std::vector<std::string> steam_runs_settled(testing::PlayWorld& world) {
  world.steam().wait_for_runs(1);
  std::this_thread::sleep_for(1500ms);
  return world.steam().runs();
}

// The game folder's link to the mod, as the launch made it. A link that is not there is this
// check's failure, not an exception: the run goes on and its record is shown.
void mod_linked(const testing::PlayWorld& world) {
  const auto link = world.game() / fmt::format("@{}", testing::PlayWorld::mod_id);
  std::error_code error;
  const auto target = std::filesystem::read_symlink(link, error);
  if (error) {
    ADD_FAILURE() << "no link to the mod at " << link << ": " << error.message();
    return;
  }
  EXPECT_EQ(target, testing::PlayWorld::mod_link_target()) << link;
}

void launched_once(const Seen& seen) {
  EXPECT_EQ(seen.count("launch"), 1);
  EXPECT_EQ(steam_runs_settled(seen.world), std::vector<std::string>{testing::PlayWorld::launch_arguments()});
  mod_linked(seen.world);
}

struct Step {
  std::string name;
  std::function<void(const Seen&)> check;
};

struct PageRun {
  std::string name;
  bool intro;
  std::vector<Step> steps;
};

// What a run saw of the page and the launcher, shown when it fails: the page's command calls in
// order, the launcher's answer to `launch`, and the snapshot events the page reported last.
struct Record {
  std::vector<std::string> calls;
  json launch_answer;
  json events = json::array();
};

// The last `count` lines of a file.
std::string tail(const std::filesystem::path& file, std::size_t count) {
  const std::string text = testing::read_file(file);
  std::size_t from = text.size();
  for (std::size_t lines = 0; from > 0 && lines <= count;)
    if (text[--from] == '\n') ++lines;
  return text.substr(from == 0 ? 0 : from + 1);
}

std::string explain(const Record& record, const testing::PlayWorld& world) {
  // A call the page repeats in a row is named once, with its count.
  std::string calls;
  for (std::size_t i = 0, n = 0; i < record.calls.size(); i += n) {
    for (n = 1; i + n < record.calls.size() && record.calls[i + n] == record.calls[i];) ++n;
    calls += fmt::format("{}{}{}", calls.empty() ? "" : ", ", record.calls[i], n > 1 ? fmt::format(" ({} times)", n) : "");
  }
  const json& events = record.events;
  const json last = events.size() > 10 ? json(std::vector<json>(events.end() - 10, events.end())) : events;
  const auto log = world.data() / "logs/launcher.log";
  return fmt::format(
      "What the page and the launcher did:\n"
      "  the page's calls: {}\n"
      "  the answer to launch: {}\n"
      "  the last snapshot events: {}\n"
      "  the launcher's log ({}), its end:\n{}\n",
      calls.empty() ? "none" : calls, record.launch_answer.is_null() ? "none came" : record.launch_answer.dump(),
      last.dump(), log.string(), std::filesystem::exists(log) ? tail(log, 40) : "(none written)");
}

// The failures the running test has had so far.
int failed_parts() {
  const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int count = 0;
  for (int i = 0; i < result->total_part_count(); ++i) count += result->GetTestPartResult(i).failed() ? 1 : 0;
  return count;
}

// One run of the page in `world`, step by step.
void play(const PageRun& run, testing::PlayWorld& world, const testing::TempDir& work, Record& record) {
  const auto script = work / "script.js";
  testing::write_file(script, fmt::format("window.__testIntro = {};\n{}", run.intro,
                                          testing::read_file(KELO_WINDOW_PATH_SCRIPT)));
  const auto log = work / "window.log";
  Window window(world, script, log);
  const auto started = std::chrono::steady_clock::now();
  std::size_t at = 0;
  for (bool done = false; !done;) {
    const auto line = window.next(150s);
    ASSERT_TRUE(line && line->is_object())
        << "the window went silent after " << at << " steps; its log:\n" << its_log(log);
    const std::string step = (*line)["step"];
    const json& value = (*line)["value"];
    if (value.is_object() && value.contains("events")) record.events = value["events"];
    if (step == "call") {
      record.calls.push_back(value);
    } else if (step == "answer") {
      if (value["name"] == "launch") record.launch_answer = value;
    } else if (step == "failed") {
      json shown = value;
      shown.erase("events");  // shown with the rest of the record
      FAIL() << "the page stopped: " << shown.dump(2) << "\nits log:\n" << its_log(log);
    } else if (step == "done") {
      EXPECT_EQ(value["errors"], json::array());
      done = true;
    } else if (step != "probe") {
      ASSERT_LT(at, run.steps.size()) << "unexpected step " << step;
      ASSERT_EQ(step, run.steps[at].name);
      SCOPED_TRACE(step);
      run.steps[at].check(Seen{world, value, record.calls});
      std::printf("%s: %s checked after %.1f s\n", run.name.c_str(), step.c_str(),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      std::fflush(stdout);
      ++at;
      window.resume();
    }
  }
  EXPECT_EQ(at, run.steps.size());
}

TEST(WindowPath, PlaysTheCatalogsServerFromTheHomeScreen) {
  if (const auto why = testing::map_count_unavailable()) GTEST_SKIP() << *why;
  if (testing::run_shell("import -version", 60s).status != 0) GTEST_SKIP() << "no ImageMagick for the screenshots";

  const std::vector<PageRun> runs{
      {"intro off",
       false,
       {
           {"first-look", first_look_then_server_answers},
           {"home",
            [](const Seen& s) {
              // The catalog's one server, with what its query answered.
              EXPECT_EQ(s.value["name"], "Alpha");
              EXPECT_EQ(s.value["online"], "42 / 60");
              EXPECT_TRUE(std::regex_match(s.value["ping"].get<std::string>(), std::regex(R"(\d+ ms)"))) << s.value;
            }},
           {"ready",
            [](const Seen& s) {
              screenshot("ready");
              EXPECT_EQ(s.value["name"], "Alpha");
              EXPECT_TRUE(s.world.steam().runs().empty());
              // The page shows Play ready: the last event brought READY.
              ASSERT_FALSE(s.value["events"].empty()) << "no snapshot event reached the page";
              EXPECT_EQ(s.value["events"].back()["state"], "READY") << s.value["events"];
            }},
           {"launching",
            [](const Seen& s) {
              screenshot("launching");
              launched_once(s);
              check_launch_events(s.value["events"]);
              // Everything after the first look came as events.
              EXPECT_EQ(s.count("get_snapshot"), 1);
            }},
       }},
      {"intro on",
       true,
       {
           {"intro",
            [](const Seen& s) {
              EXPECT_EQ(s.value["mode"], "full");
              EXPECT_TRUE(s.value["intro"].get<bool>());
              first_look_then_server_answers(s);
            }},
           {"intro-enter",
            [](const Seen& s) {
              // Enter during the intro ends the intro, never launches.
              ASSERT_TRUE(s.value["before"]["intro"].get<bool>()) << s.value;
              ASSERT_TRUE(s.value["before"]["ready"].get<bool>()) << s.value;
              EXPECT_EQ(s.count("launch"), 0);
              EXPECT_EQ(steam_runs_settled(s.world), std::vector<std::string>{});
              EXPECT_FALSE(s.value["after"]["launching"].get<bool>());
            }},
           {"rest-enter",
            [](const Seen& s) {
              launched_once(s);
              check_launch_events(s.value["events"]);
            }},
       }},
  };

  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    testing::PlayWorld world({.server_held = true});
    testing::TempDir work;
    Record record;
    const int failures = failed_parts();
    play(run, world, work, record);
    if (failed_parts() > failures) {
      std::printf("%s", explain(record, world).c_str());
      std::fflush(stdout);
    }
  }
}

// Before any launch the game folder has no link to the mod: the check says so as a failure of its
// own, and the run goes on to its other checks and its record.
TEST(WindowPath, AMissingModLinkIsAFailedCheck) {
  const testing::PlayWorld world;
  EXPECT_NONFATAL_FAILURE(mod_linked(world), fmt::format("@{}", testing::PlayWorld::mod_id));
}

// A session that ends (SIGTERM) or a Ctrl+C (SIGINT) while a mod's re-download waits for a Steam
// that does not close: the launcher still ends by itself, with status 0 and within its bound,
// however the page's command that waits is cut short.
TEST(WindowPath, EndsWithinItsBoundWhileARedownloadWaitsForSteamToClose) {
  if (const auto why = testing::map_count_unavailable()) GTEST_SKIP() << *why;
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    testing::PlayWorld world;
    world.steam().ignore_shutdown();
    testing::TempDir work;
    const auto script = work / "script.js";
    testing::write_file(script, fmt::format("window.__testModId = {};\n{}", json(std::string(testing::PlayWorld::mod_id)).dump(),
                                            testing::read_file(KELO_WINDOW_REDOWNLOAD_SCRIPT)));
    const auto log = work / "window.log";
    Window window(world, script, log);
    std::optional<json> line;
    while ((line = window.next(150s)) && line->is_object() && (*line)["step"] != "redownloading" &&
           (*line)["step"] != "failed") {
    }
    ASSERT_TRUE(line && line->is_object()) << "the window went silent; its log:\n" << its_log(log);
    ASSERT_EQ((*line)["step"], "redownloading") << line->dump(2) << "\nits log:\n" << its_log(log);
    ASSERT_EQ((*line)["value"]["checked"]["ok"], true) << line->dump();
    // Steam was asked to close, and stays.
    ASSERT_EQ(world.steam().wait_for_runs(1), std::vector<std::string>{"-shutdown"});
    std::this_thread::sleep_for(300ms);

    const auto asked = std::chrono::steady_clock::now();
    const auto status = window.end_by(signal, 10s);
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(status) << "still running 10 s after the signal; its log:\n" << its_log(log);
    EXPECT_EQ(*status, 0) << "its log:\n" << its_log(log);
    EXPECT_LT(took, kExitBound) << "its log:\n" << its_log(log);
  }
}

}  // namespace
}  // namespace kelo
