/*
 * Plays sequences of updates and user actions against the restart policy and compares its answer
 * at each step. The answer depends on what the policy remembers: the running warning, the pending
 * set, the history of handled sets and the time of the last restart. For that reason each timeline
 * starts with a fresh policy and its steps cannot be reordered. The two later tests read the
 * remembered fields directly, after a decided restart and after the history overflows.
 */
#include "core/steam_restart.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// kB has the same key as kA with another value, and kAB contains kA. The policy must see three
// different sets, so having dealt with kA silences neither of the others.
const ModSet kA = {{"111", "7001"}};
const ModSet kB = {{"111", "7002"}};
const ModSet kAB = {{"111", "7001"}, {"222", "9"}};

// One step of a timeline, applied in order to one policy.
struct Step {
  // Selects which fields run() reads. Update uses all but expect_bool, ManualRestart the time and
  // the set, Take the set and expect_bool, Decline only expect_bool, and ClearSets none.
  enum Op { Update, Decline, Take, ManualRestart, ClearSets } op;
  // Time on the timeline's own clock, not the distance from the previous step.
  std::int64_t at_ms = 0;
  // Empty means that no updates are waiting. A Take step must have a set, because run()
  // dereferences it.
  std::optional<ModSet> set{};
  RestartStep expect = RestartStep::Idle;  // Update
  bool automatic = true;
  bool hold = false;
  bool expect_bool = false;  // Decline, Take
};

Step update(std::int64_t ms, std::optional<ModSet> set, RestartStep expect, bool automatic = true,
            bool hold = false) {
  // The values follow the declaration order of Step. If automatic and hold changed places there,
  // this would still compile with the two flags swapped.
  return {Step::Update, ms, std::move(set), expect, automatic, hold};
}
Step decline(bool expect) { return {Step::Decline, 0, {}, RestartStep::Idle, true, false, expect}; }
Step take(ModSet set, bool expect) {
  return {Step::Take, 0, std::move(set), RestartStep::Idle, true, false, expect};
}
Step manual_restart(std::int64_t ms, std::optional<ModSet> set) { return {Step::ManualRestart, ms, std::move(set)}; }

struct Timeline {
  const char* name;
  std::vector<Step> steps;
};

constexpr RestartStep I = RestartStep::Idle;
constexpr RestartStep W = RestartStep::Warn;
constexpr RestartStep R = RestartStep::Restart;

// Returns the policy so that a test can inspect its final state. The checks are EXPECT because a
// function with a return value cannot use ASSERT; after a failed step the rest still runs, so the
// first reported step is the one to look at.
SteamRestartPolicy run(const Timeline& t) {
  SteamRestartPolicy p;
  for (std::size_t i = 0; i < t.steps.size(); ++i) {
    const Step& s = t.steps[i];
    const std::string where = std::string(t.name) + ", step " + std::to_string(i);
    switch (s.op) {
      case Step::Update: {
        // Every timeline uses a warning of 15 seconds and a cooldown of 600 seconds, and the times
        // in the table are worked out from these two numbers.
        RestartInput in{s.set, milliseconds(s.at_ms), seconds(15), seconds(600), s.automatic, s.hold};
        EXPECT_EQ(p.update(in), s.expect) << where;
        break;
      }
      case Step::Decline: EXPECT_EQ(p.decline(), s.expect_bool) << where; break;
      case Step::Take: EXPECT_EQ(p.take_pending(*s.set), s.expect_bool) << where; break;
      case Step::ManualRestart: p.note_restart(s.set, milliseconds(s.at_ms)); break;
      case Step::ClearSets: clear_restart_sets(p); break;
    }
  }
  return p;
}

// The cooldown holds back the warning itself, not just the restart. After a restart at 200'000, kB
// is ignored from 300'000 to 799'999, is warned about at 800'000 and restarts at 815'000, a full
// 15 seconds later.
TEST(SteamRestartPolicy, Timelines) {
  const Timeline timelines[] = {
      {"settles after 15 s, then the job takes it",
       {update(100'000, kA, W), update(114'900, kA, W), update(115'000, kA, R), take(kA, true),
        take(kA, false), update(116'000, kA, I)}},
      {"a changed set starts its warning again",
       {update(100'000, kA, W), update(110'000, kB, W), update(124'999, kB, W), update(125'000, kB, R)}},
      {"cooldown of 600 s after a restart",
       {update(185'000, kA, W), update(200'000, kA, R), take(kA, true), update(300'000, kB, I),
        update(799'999, kB, I), update(800'000, kB, W), update(815'000, kB, R)}},
      {"no automatic restarts: never a warning",
       {update(0, kA, I, false), update(100'000, kA, I, false)}},
      {"hold drops the warning; it begins again afterwards",
       {update(0, kA, W), update(10'000, kA, I, true, true), update(20'000, kA, W),
        update(34'999, kA, W), update(35'000, kA, R)}},
      {"declining a warning remembers the set; a bigger set warns again",
       {update(0, kA, W), decline(true), update(20'000, kA, I), update(20'000, kAB, W), decline(true),
        decline(false)}},
      {"declining a decided restart drops it",
       {update(0, kA, W), update(15'000, kA, R), decline(true), take(kA, false)}},
      {"a pending restart stays for the same set and goes for another",
       {update(0, kA, W), update(15'000, kA, R), update(16'000, kA, I), update(17'000, kB, I),
        take(kA, false), update(700'000, kB, W)}},
      {"a pending restart goes when hold comes on",
       {update(0, kA, W), update(15'000, kA, R), update(16'000, kA, I, true, true), take(kA, false)}},
      {"updates gone: quiet", {update(0, kA, W), update(1'000, std::nullopt, I), update(2'000, kA, W)}},
      {"a manual restart stamps the time and remembers the set",
       {manual_restart(0, kA), update(700'000, kA, I), update(700'000, kB, W)}},
      {"a manual restart without a set still starts the cooldown",
       {manual_restart(100'000, std::nullopt), update(699'999, kA, I), update(700'000, kA, W)}},
      {"clearing the sets keeps the cooldown",
       {update(0, kA, W), update(15'000, kA, R), Step{Step::ClearSets}, take(kA, false),
        update(20'000, kB, I), update(615'000, kB, W)}},
  };
  // The returned policy is not needed here, as the checks happen inside run().
  for (const Timeline& t : timelines) run(t);
}

// No step takes the pending set, so this shows what the decision alone leaves behind: the restart
// time is 115 s, the moment of the decision.
TEST(SteamRestartPolicy, RestartLeavesTheSetInHistoryAndPending) {
  const SteamRestartPolicy p = run({"", {update(100'000, kA, W), update(115'000, kA, R)}});
  EXPECT_EQ(p.pending, kA);
  // Must stop the test on failure, since back() on an empty history is undefined.
  ASSERT_FALSE(p.history.empty());
  EXPECT_EQ(p.history.back(), kA);
  EXPECT_EQ(p.last_restart, seconds(115));
  EXPECT_FALSE(p.warned);
}

TEST(SteamRestartPolicy, HistoryKeepsTheNewestSixteen) {
  SteamRestartPolicy p;
  // Adds the sets "0" to "16", one more than the history holds, so "0" drops out and "1" becomes
  // the oldest.
  for (int i = 0; i < 17; ++i) p.remember_declined(ModSet{{std::to_string(i), std::nullopt}});
  ASSERT_EQ(p.history.size(), 16u);
  EXPECT_EQ(p.history.front(), (ModSet{{"1", std::nullopt}}));
  EXPECT_EQ(p.history.back(), (ModSet{{"16", std::nullopt}}));
  // "5" is already in the history. Adding it again must not push out "1".
  p.remember_declined(ModSet{{"5", std::nullopt}});
  EXPECT_EQ(p.history.size(), 16u);
  EXPECT_EQ(p.history.front(), (ModSet{{"1", std::nullopt}}));
  // The dropped set may lead to a restart again.
  EXPECT_EQ(p.update({ModSet{{"0", std::nullopt}}, seconds(0), seconds(15), seconds(600), true, false}),
            RestartStep::Warn);
  // Time and settings equal those of the call above, so the different answer comes from "3" still
  // being in the history.
  EXPECT_EQ(p.update({ModSet{{"3", std::nullopt}}, seconds(0), seconds(15), seconds(600), true, false}),
            RestartStep::Idle);
}

}  // namespace
}  // namespace kelo
