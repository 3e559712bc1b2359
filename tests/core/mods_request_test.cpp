/*
 * Checks when a set of mods may be asked for again after successes, failures and resets. Timelines
 * play steps into one ModsRequest and compare what due() says at chosen instants; time is passed
 * in as a number, so borders are tested 1 ms apart without waiting. The tests after them read the
 * counters directly, then look at due() beside a running job and at covers(). The first two tests
 * cover the helpers that order and compare mod sets and choose between two results.
 */
#include "core/mods_request.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

Elapsed at_ms(std::int64_t ms) { return milliseconds(ms); }

// kA lies within kAB, while kB shares nothing with kA. The tests use them as a part of, an
// addition to, or a stranger to the set that was asked.
const ModSet kA = {{"111", "7001"}};
const ModSet kAB = {{"111", "7001"}, {"222", std::nullopt}};
const ModSet kB = {{"222", std::nullopt}};
// The pause after the first counted ask: an answer at 100'000 ms makes the next ask due at
// 160'000.
const Elapsed kBase = seconds(60);

// Stands for the transient kind of failure, which record_result counts in failures and not in
// asks. The rows with the 10 s retry depend on that.
const WorkshopProblem kSteamGone = workshop::SteamUnavailable{};

TEST(ModRef, OrderAndEquality) {
  const ModSet sorted = sorted_mod_set({{"2", std::nullopt},
                                        {"10", "5"},
                                        {"1", "9"},
                                        {"1", std::nullopt},
                                        {"1", "10"},
                                        {"10", std::nullopt}});
  // Ids by bytes ("10" after "1", before "2"); an absent manifest first; manifests by bytes.
  const ModSet expected = {{"1", std::nullopt}, {"1", "10"}, {"1", "9"},
                           {"10", std::nullopt}, {"10", "5"}, {"2", std::nullopt}};
  EXPECT_EQ(sorted, expected);
  // An absent manifest and an empty one are different refs.
  EXPECT_NE((ModRef{"1", std::nullopt}), (ModRef{"1", ""}));
  // Whole refs are compared, not just ids: 111 with manifest 7002 is not within a set that holds
  // 111 with 7001, so a new manifest counts as something not yet asked for.
  EXPECT_TRUE(mod_set_within(kA, kAB));
  EXPECT_FALSE(mod_set_within(kAB, kA));
  EXPECT_FALSE(mod_set_within(ModSet{{"111", "7002"}}, kAB));
  EXPECT_TRUE(mod_set_within({}, kA));
}

// The first problem stays unless it is not final and the second is. Here ItemFailed 15 and
// Unsupported are final; ItemFailed 2, Stalled and SteamUnavailable are not. Between two final
// ones, or two that are not, the first wins.
TEST(PreferResult, KeepsTheFirstUnlessOnlyTheSecondIsFinal) {
  struct Case {
    std::optional<WorkshopProblem> first, second, expected;
  };
  const WorkshopProblem item15 = workshop::ItemFailed{"5", 15};
  const WorkshopProblem item2 = workshop::ItemFailed{"5", 2};
  const WorkshopProblem stalled = workshop::Stalled{};
  const WorkshopProblem unsupported = workshop::Unsupported{};
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, stalled, stalled},
      {stalled, std::nullopt, stalled},
      {stalled, item15, item15},
      {item2, stalled, item2},
      {stalled, item2, stalled},
      {unsupported, item15, unsupported},
      {item15, unsupported, item15},
      {kSteamGone, unsupported, unsupported},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(prefer_result(cases[i].first, cases[i].second), cases[i].expected) << "case " << i;
  }
}

// One step of a request's timeline, applied to the record in order.
struct Step {
  enum Op { Start, Answer, Settle, Due, ResetRetry, ResetCount } op;
  // Read by Answer and Due steps only; the other steps have no time of their own.
  std::int64_t at_ms = 0;
  ModSet set{};
  // Empty means that the ask succeeded.
  std::optional<WorkshopProblem> answer{};
  RequestDue expect{};  // for Due
  std::string server = "s1";
  // No helper below fills this, so each timeline calls due() without a running job;
  // DueWhileAJobRuns tests that side.
  std::optional<ModSet> job{};
};

Step start(ModSet set, std::string server = "s1") { return {Step::Start, 0, std::move(set), {}, {}, std::move(server)}; }
Step answer(std::int64_t ms, ModSet set, std::optional<WorkshopProblem> a = std::nullopt) {
  return {Step::Answer, ms, std::move(set), std::move(a)};
}
Step settle(ModSet set) { return {Step::Settle, 0, std::move(set)}; }
Step ask_at(std::int64_t ms, ModSet set, std::string server = "s1") {
  // Copies the set before the next line moves it away. Built inside the braces after the move, Ask
  // would hold a moved-from set.
  RequestDue want = request_due::Ask{set};
  return {Step::Due, ms, std::move(set), {}, std::move(want), std::move(server)};
}
Step quiet_at(std::int64_t ms, ModSet set, std::string server = "s1") {
  return {Step::Due, ms, std::move(set), {}, request_due::Nothing{}, std::move(server)};
}
// Starts a request for `set` at once and records the answer at `ms`.
std::vector<Step> round(std::int64_t ms, const ModSet& set, std::optional<WorkshopProblem> a = std::nullopt) {
  // The start step carries no time, so pauses are counted from the answer and not from the start.
  return {start(set), answer(ms, set, std::move(a))};
}

struct Timeline {
  const char* name;
  std::vector<Step> steps;
};

// Takes nested brace lists, so a row can mix the output of round() with loose steps.
std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// `count` transient failures, one every 10 s from `from_ms`, each asked when due.
std::vector<Step> transient_failures(int count, std::int64_t from_ms) {
  std::vector<Step> out;
  for (int i = 0; i < count; ++i) {
    const std::int64_t t = from_ms + i * 10'000;
    // The first failure has no pause before it to check. The second, from 0, must be quiet at
    // 9'999 and due at 10'000. Twelve failures from 0 end at 110'000, which puts the next ask at
    // 120'000.
    if (i > 0) {
      out.push_back(quiet_at(t - 1, kA));
      out.push_back(ask_at(t, kA));
    }
    auto r = round(t, kA, kSteamGone);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

void run(const Timeline& t, ModsRequest& r) {
  for (std::size_t i = 0; i < t.steps.size(); ++i) {
    const Step& s = t.steps[i];
    // Only a Due step asserts; the others change the record for the steps after them. EXPECT_EQ
    // lets the timeline go on after a mismatch, so one run shows each wrong instant.
    switch (s.op) {
      case Step::Start: r.start(s.server, s.set); break;
      case Step::Answer: r.record_result(s.server, s.set, at_ms(s.at_ms), s.answer); break;
      case Step::Settle: r.settle(s.server, s.set); break;
      case Step::ResetRetry: r.reset_retry(); break;
      case Step::ResetCount: r.reset_count(s.server); break;
      case Step::Due:
        EXPECT_EQ(r.due(s.server, s.set, s.job, at_ms(s.at_ms), kBase), s.expect)
            << t.name << ", step " << i << " at " << s.at_ms << " ms";
        break;
    }
  }
}

TEST(ModsRequest, Timelines) {
  // Code 54 makes the record give up on the set, while code 2 merely starts the back-off.
  const WorkshopProblem disk_full = workshop::ItemFailed{"111", 54};
  const WorkshopProblem refused = workshop::ItemFailed{"111", 2};
  // Successes from 100'000 fall due at 160'000, 280'000, 580'000 and 1'480'000, then each 900 s.
  // The 13th transient failure, at 120'000, waits 60 s and the 14th 120 s. Where the set grows,
  // the clock may even step back to 1 ms, since a set beyond the asked one is due whatever the
  // time. In the last row the answer is for kB while kA runs, yet Unsupported still blocks all
  // sets and servers tried.
  const Timeline timelines[] = {
      {"nothing asked yet", {ask_at(0, kA)}},
      {"running, then settled before any answer",
       {start(kA), quiet_at(0, kA), settle(kA), ask_at(0, kA)}},
      {"successes back off 60, 120, 300, then 900 s",
       join({round(100'000, kA), {quiet_at(159'999, kA), ask_at(160'000, kA)},
             round(160'000, kA), {quiet_at(279'999, kA), ask_at(280'000, kA)},
             round(280'000, kA), {quiet_at(579'999, kA), ask_at(580'000, kA)},
             round(580'000, kA), {quiet_at(1'479'999, kA), ask_at(1'480'000, kA)},
             round(1'480'000, kA), {quiet_at(2'379'999, kA), ask_at(2'380'000, kA)}})},
      {"three transient failures retry 10 s after the last",
       join({transient_failures(3, 0), {quiet_at(29'999, kA), ask_at(30'000, kA)}})},
      {"the 13th transient failure in a row moves to the back-off",
       join({transient_failures(12, 0), {quiet_at(119'999, kA), ask_at(120'000, kA)},
             round(120'000, kA, kSteamGone),
             {quiet_at(179'999, kA), ask_at(180'000, kA)},
             // The 14th is the second step of the back-off.
             round(180'000, kA, kSteamGone),
             {quiet_at(299'999, kA), ask_at(300'000, kA)}})},
      {"a transient failure after a success still retries in 10 s",
       join({round(0, kA), round(60'000, kA, kSteamGone), {ask_at(70'000, kA)}})},
      {"a final item failure stops asking until the set grows",
       join({round(0, kA, disk_full), {quiet_at(100'000'000, kA), ask_at(1, kAB)}})},
      {"other item failures back off",
       join({round(0, kA, refused), {quiet_at(59'999, kA), ask_at(60'000, kA)}})},
      {"asking for part of the set keeps the timing",
       join({round(100'000, kAB), {start(kA), settle(kA), quiet_at(130'000, kA), ask_at(160'000, kA)}})},
      {"another server asks at once",
       join({round(0, kA), {quiet_at(1'000, kA), ask_at(1'000, kA, "s2")}})},
      {"a set beyond the asked one asks at once", join({round(0, kA), {ask_at(1'000, kAB)}})},
      {"reset_retry forgets the timing of an idle request",
       join({round(0, kA), {Step{Step::ResetRetry}, ask_at(1, kA)}})},
      {"reset_retry leaves a request that gave up",
       join({round(0, kA, disk_full), {Step{Step::ResetRetry}, quiet_at(1, kA)}})},
      {"reset_retry leaves a running request",
       join({{start(kA), Step{Step::ResetRetry}, quiet_at(1, kA)}})},
      {"reset_count returns to the 10 s pace after the back-off began",
       join({transient_failures(13, 0), {Step{Step::ResetCount}},
             // failures 0 and asks 1: the base pause.
             {quiet_at(179'999, kA), ask_at(180'000, kA)}})},
      {"Unsupported for another set blocks every later ask",
       join({{start(kA), answer(0, kB, workshop::Unsupported{}), quiet_at(0, kAB),
              quiet_at(0, kA, "s2")}})},
  };
  for (const Timeline& t : timelines) {
    // Each row needs a fresh record: counters and flags persist in it, and one Unsupported would
    // silence any row that followed.
    ModsRequest r;
    run(t, r);
  }
}

TEST(ModsRequest, DueWhileAJobRuns) {
  ModsRequest r;
  // Nothing has been asked yet, so the silence in the first two checks comes from the missing wish
  // and from the job that already includes kA, not from timing. When the wish goes beyond the job,
  // the result carries the whole kAB and not just the added mod.
  EXPECT_EQ(r.due("s1", std::nullopt, kAB, at_ms(0), kBase), RequestDue{request_due::Nothing{}});
  EXPECT_EQ(r.due("s1", kA, kAB, at_ms(0), kBase), RequestDue{request_due::Nothing{}});
  EXPECT_EQ(r.due("s1", kAB, kA, at_ms(0), kBase), RequestDue{request_due::AskBeyondJob{kAB}});
}

TEST(ModsRequest, RecordedAnswersMoveTheCounters) {
  struct Case {
    std::optional<WorkshopProblem> answer;
    std::uint32_t asks, failures;
    bool gave_up, blocked;
  };
  // From zero, each answer raises exactly one of asks and failures. SteamUnavailable and SignedOut
  // are the transient ones. Codes 9 and 15 give up while 16 does not, and only Unsupported also
  // blocks.
  const Case cases[] = {
      {std::nullopt, 1, 0, false, false},
      {workshop::Unsupported{}, 1, 0, true, true},
      {workshop::SteamUnavailable{}, 0, 1, false, false},
      {workshop::SignedOut{}, 0, 1, false, false},
      {workshop::ItemFailed{"1", 9}, 1, 0, true, false},
      {workshop::ItemFailed{"1", 15}, 1, 0, true, false},
      {workshop::ItemFailed{"1", 16}, 1, 0, false, false},
      {workshop::Stalled{}, 1, 0, false, false},
      {workshop::HelperFailed{}, 1, 0, false, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ModsRequest r;
    // The record takes an ordinary answer only for the set it was started with, so this call has
    // to come first.
    r.start("s1", kA);
    r.failures = 0;
    r.record_result("s1", kA, at_ms(5), cases[i].answer);
    EXPECT_EQ(r.asks, cases[i].asks) << "case " << i;
    EXPECT_EQ(r.failures, cases[i].failures) << "case " << i;
    EXPECT_EQ(r.gave_up, cases[i].gave_up) << "case " << i;
    EXPECT_EQ(r.blocked, cases[i].blocked) << "case " << i;
    EXPECT_FALSE(r.running) << "case " << i;
    // asked_at holds the time of the answer.
    EXPECT_EQ(r.asked_at, at_ms(5)) << "case " << i;
  }
  // An answer for another set is not recorded.
  ModsRequest r;
  // kAB contains kA, but containing it is not enough: the answer is dropped, the request keeps
  // running and no time is stored.
  r.start("s1", kA);
  r.record_result("s1", kAB, at_ms(5), std::nullopt);
  EXPECT_TRUE(r.running);
  EXPECT_FALSE(r.asked_at);
}

TEST(ModsRequest, CoversWhileTransientFailuresLast) {
  ModsRequest r;
  r.start("s1", kAB);
  EXPECT_FALSE(r.covers("s1", CoverMode::Window, std::nullopt, at_ms(0)));
  r.record_result("s1", kAB, at_ms(0), std::nullopt);  // no failures: never covers
  EXPECT_FALSE(r.covers("s1", CoverMode::Window, std::nullopt, at_ms(1)));
  EXPECT_FALSE(r.covers("s1", CoverMode::AutoSet, kA, at_ms(1)));
  // Each answer ends the run, so every failure needs its own start. Three failures are enough for
  // covers() to turn true.
  for (int i = 0; i < 3; ++i) {
    r.start("s1", kAB);
    r.record_result("s1", kAB, at_ms(1'000), kSteamGone);
  }
  // Window mode covers for less than 120 s after the last answer: yes at 119 s, no at 120 s.
  EXPECT_TRUE(r.covers("s1", CoverMode::Window, std::nullopt, at_ms(1'000 + 119'000)));
  EXPECT_FALSE(r.covers("s1", CoverMode::Window, std::nullopt, at_ms(1'000 + 120'000)));
  EXPECT_FALSE(r.covers("s1", CoverMode::Off, kA, at_ms(1'001)));
  EXPECT_FALSE(r.covers("s2", CoverMode::Window, std::nullopt, at_ms(1'001)));
  // AutoSet is not bound to those 120 s but to the set: kA lies within the asked kAB, while mod
  // 333 does not.
  EXPECT_TRUE(r.covers("s1", CoverMode::AutoSet, kA, at_ms(500'000)));
  EXPECT_FALSE(r.covers("s1", CoverMode::AutoSet, ModSet{{"333", std::nullopt}}, at_ms(1'001)));
}

}  // namespace
}  // namespace kelo
