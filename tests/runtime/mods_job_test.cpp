/*
 * Checks how the coordinator asks Steam for a server's missing mods through a helper program, with
 * a small shell script playing the helper. ask_steam_for_mods runs the script, and a watch follows
 * its status lines and leaves progress and outcome in the coordinator's state. The job goes on
 * after that call has answered, so the tests wait for a line in the log before they look at the
 * state on the strand. One verdict feeds both the state and the set asked for, so the two agree
 * unless a test parts them on purpose.
 */
#include <gtest/gtest.h>

#include "core/mods_wanted.hpp"
#include "runtime/mods_job.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::CoordinatorHarness;

// A helper that writes `lines` as status lines, then ends, or waits for its input to close.
std::string helper_script(const std::vector<std::string>& lines, bool stays) {
  std::string script = "#!/bin/sh\n";
  // The shell's printf turns \036 into the byte 0x1E and \n into a line end, so "done" goes out as
  // that byte followed by "dzl done". The text lands in a single-quoted format string, so it must
  // hold no single quote, percent sign or backslash.
  for (const auto& line : lines) script += "printf '\\036dzl " + line + "\\n'\n";
  // cat reads until its input is closed, which keeps the process alive after its last status line;
  // without it the script exits at once.
  if (stays) script += "cat >/dev/null\n";
  return script;
}

Readiness missing_mods_verdict() {
  Readiness r;
  r.server_id = "s1";
  r.state = ReadinessState::ModsNotReady;
  r.notice = Problem::with_count(ProblemCode::ModsMissing, 2);
  r.passport = PassportState::accepted(3, "1.26", false);
  for (const char* id : {"100", "200"}) {
    ModEntry mod;
    mod.id = id;
    mod.state = ModState::Missing;
    r.mods.push_back(mod);
  }
  return r;
}

// A coordinator whose chosen server "s1" misses mods 100 and 200, with the download allowed.
std::shared_ptr<Coordinator> gate_open(CoordinatorHarness& h, const std::string& helper) {
  h.helper_program = helper;
  auto c = h.start();
  testing::on_strand(c, [&](CoordinatorState& s) {
    KnownServer server;
    server.id = "s1";
    server.host = "127.0.0.1";
    s.servers = {server};
    s.readiness = missing_mods_verdict();
    s.mods.available = true;
    s.dayz_install = DayzInstall{h.dir.path(), h.dir.path(), DayzState{DayzStateKind::UpToDate, 0}, std::nullopt};
  });
  return c;
}

std::string write_helper(CoordinatorHarness& h, const std::string& script) {
  const auto path = h.dir / "helper.sh";
  testing::write_file(path, script);
  // The script is run as a program through its #! line, so it needs the execute bit.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(ModsJob, TheWatchFollowsTheHelperToItsEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool stays;
    std::string want_end;  // the log line that ends the job
    std::optional<WorkshopProblem> want_problem;
  };
  const Case cases[] = {
      {"progress, a refused item, done",
       {"ready", "item 100 4 5 10", "error 200 9", "done"},
       true,
       "asking Steam for mods ended: ItemFailed { id: \"200\", result: 9 }",
       workshop::ItemFailed{"200", 9}},
      {"done alone", {"done"}, true, "Steam has the mods asked for", std::nullopt},
      {"unsupported", {"fail unsupported"}, false, "asking Steam for mods ended: Unsupported", workshop::Unsupported{}},
      {"ends without done", {"item 100 4 5 10"}, false, "asking Steam for mods ended: HelperFailed",
       workshop::HelperFailed{}},
      {"only foreign items: stalls", {"item 999 4 5 10"}, true, "asking Steam for mods ended: Stalled",
       workshop::Stalled{}},
  };
  for (const Case& k : cases) {
    CoordinatorHarness h;
    // The case with only foreign items has no other end than the limit: its script stays open and
    // never says "done". At 100 ms a look, 700 ms leaves room for about seven looks.
    h.config.timing.mods_watch_every = 100ms;
    h.config.timing.mods_watch_limit = 700ms;
    auto c = gate_open(h, write_helper(h, helper_script(k.lines, k.stays)));
    const ModSet asked = *mods_to_download(missing_mods_verdict());
    // The request is entered by hand, which takes the count from 0 to 1. The guard made next gives
    // that one back on release, which is why 0 is expected at the end.
    testing::on_strand(c, [&](CoordinatorState& s) {
      s.mods.request.start("s1", asked);
      ++s.mods.requests;
    });
    ModRequestGuard guard(c);
    // The answer covers only the start of the helper. Even the cases that end in a problem succeed
    // here; the problem turns up later in job.problem.
    auto answer = testing::run_task(h.threads, ask_steam_for_mods(c, "s1", asked, false));
    EXPECT_TRUE(answer) << k.what << ": " << debug_text(answer.error());
    testing::in_strand(c, [&] { guard.release(); });
    const std::string log = h.wait_for_log(k.want_end);
    EXPECT_NE(log.find("asking Steam for 2 mod(s)"), std::string::npos) << k.what;
    EXPECT_NE(log.find(k.want_end), std::string::npos) << k.what << "\n" << log;
    // The log line can be seen before the state has settled, so the strand gets a moment before
    // the checks.
    std::this_thread::sleep_for(50ms);
    testing::on_strand(c, [&](CoordinatorState& s) {
      EXPECT_FALSE(s.mods.job.running) << k.what;
      EXPECT_EQ(s.mods.job.problem, k.want_problem) << k.what;
      EXPECT_EQ(s.mods.requests, 0u) << k.what;
      EXPECT_EQ(s.mods.job_server, "s1") << k.what;
      EXPECT_EQ(s.mods.request.blocked, k.want_problem == WorkshopProblem(workshop::Unsupported{})) << k.what;
      // "item 100 4 5 10" becomes progress {4, 5, 10} for mod 100, and "error 200 9" marks mod 200
      // as failed with result 9. The "done" after them does not turn the outcome into a success.
      if (k.want_problem == WorkshopProblem(workshop::ItemFailed{"200", 9})) {
        EXPECT_EQ(s.mods.job.items["100"], (ItemProgress{4, 5, 10, false}));
        EXPECT_TRUE(s.mods.job.items["200"].failed);
      }
      // Item 999 was not asked for, so its line leaves no entry in the job.
      if (k.want_problem == WorkshopProblem(workshop::Stalled{})) {
        EXPECT_TRUE(s.mods.job.items.empty());
      }
    });
    if (k.want_problem == WorkshopProblem(workshop::ItemFailed{"200", 9})) {
      EXPECT_NE(log.find("Steam refused a mod: 200: Steam result 9"), std::string::npos) << log;
    }
  }
}

TEST(ModsJob, CalledOffOrNotStarted) {
  CoordinatorHarness h;
  auto c = gate_open(h, (h.dir / "no-such-helper").string());
  const ModSet all = *mods_to_download(missing_mods_verdict());

  // Asking for less than the server still needs is out of date.
  const ModSet part{all.front()};
  auto answer = testing::run_task(h.threads, ask_steam_for_mods(c, "s1", part, false));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), Problem::of(ProblemCode::Changed));
  h.wait_for_log("called off");

  // The full set passes the check that stopped the first request, so this one gets as far as the
  // helper and fails on the path that leads nowhere.
  answer = testing::run_task(h.threads, ask_steam_for_mods(c, "s1", all, false));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ProblemCode::ActionFailed);
  EXPECT_EQ(answer.error().action, Action::DownloadMods);
  const std::string log = h.wait_for_log("Workshop helper did not start: ");
  EXPECT_NE(log.find("asking Steam for mods: called off, things changed meanwhile"), std::string::npos) << log;
  EXPECT_NE(log.find("Workshop helper did not start: "), std::string::npos) << log;
  // A helper that does not start has its own log line and must not be logged again as an action
  // failure.
  EXPECT_EQ(log.find("DownloadMods failed"), std::string::npos) << log;
  testing::on_strand(c, [](CoordinatorState& s) {
    EXPECT_EQ(s.mods.job.problem, WorkshopProblem(workshop::HelperFailed{}));
    EXPECT_FALSE(s.mods.job.running);
  });
}

TEST(ModsJob, TheTickAsksByItselfOnlyWithTheGateOpen) {
  for (const bool available : {false, true}) {
    CoordinatorHarness h2;
    h2.config.timing.mods_watch_every = 100ms;
    auto coordinator = gate_open(h2, write_helper(h2, helper_script({"done"}, true)));
    // Both settings are on in both rounds, so the availability flag alone decides whether a
    // request is made.
    testing::on_strand(coordinator, [&](CoordinatorState& s) {
      s.mods.available = available;
      s.settings.auto_download_mods = true;
      s.settings.mods_consent = true;
    });
    testing::in_strand(coordinator, [&] { return request_mods_step(coordinator, missing_mods_verdict()); });
    if (!available) {
      // No log line tells that nothing was asked, so the test waits three watch periods of 100 ms
      // and then expects an untouched state.
      std::this_thread::sleep_for(300ms);
      testing::on_strand(coordinator, [](CoordinatorState& s) {
        EXPECT_EQ(s.mods.requests, 0u);
        EXPECT_FALSE(s.mods.request.server_id.has_value());
      });
      EXPECT_FALSE(coordinator->snapshot().mods_job.supported);
      continue;
    }
    const std::string log = h2.wait_for_log("Steam has the mods asked for");
    EXPECT_NE(log.find("asking Steam for 2 mod(s)"), std::string::npos) << log;
    EXPECT_NE(log.find("Steam has the mods asked for"), std::string::npos) << log;
    std::this_thread::sleep_for(50ms);
    testing::on_strand(coordinator, [](CoordinatorState& s) { EXPECT_EQ(s.mods.requests, 0u); });
  }
}

TEST(ModsJob, AJobEndedBeforeSteamAnsweredSaysSo) {
  CoordinatorHarness h;
  h.config.timing.mods_watch_every = 10s;  // the watch never looks in this test
  auto c = gate_open(h, write_helper(h, helper_script({}, true)));
  const ModSet asked = *mods_to_download(missing_mods_verdict());
  ASSERT_TRUE(testing::run_task(h.threads, ask_steam_for_mods(c, "s1", asked, false)));
  // The helper prints nothing and the watch waits 10 s, so it is this refresh that ends the job.
  // Neither a success nor a problem is recorded for it.
  testing::run_task(h.threads, refresh_mods_state(c));
  const std::string log = h.wait_for_log("ended before Steam answered");
  EXPECT_NE(log.find("asking Steam for mods ended before Steam answered"), std::string::npos) << log;
  EXPECT_EQ(log.find("Steam has the mods asked for"), std::string::npos) << log;
  testing::on_strand(c, [](CoordinatorState& s) {
    EXPECT_FALSE(s.mods.job.running);
    EXPECT_FALSE(s.mods.job.problem);
  });
  // The watch of the ended job still waits: the stop lets it go.
  c->stop.fire();
  std::this_thread::sleep_for(100ms);
}

TEST(ModsJob, DebugTextsOfTheProblems) {
  EXPECT_EQ(workshop_debug_text(workshop::ItemFailed{"42", -5}), "ItemFailed { id: \"42\", result: -5 }");
  EXPECT_EQ(workshop_debug_text(workshop::SteamUnavailable{}), "SteamUnavailable");
  EXPECT_EQ(workshop_debug_text(workshop::SignedOut{}), "SignedOut");
}

}  // namespace
}  // namespace kelo
