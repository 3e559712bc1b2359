/*
 * Tests the rules that put the launcher's window away while a game runs and bring it back
 * afterwards. A snapshot is reduced to flags, and apply_window_policy combines these with the
 * state kept from earlier snapshots, updates that state and returns at most one effect. Separate
 * tables cover hiding versus minimizing, raising the window on sign-in and fitting it to small
 * screens.
 */
#include <gtest/gtest.h>

#include "core/window_policy.hpp"

namespace kelo {
namespace {

constexpr std::uint32_t L = policy_launching, R = policy_game_running, F = policy_launch_failed;

TEST(WindowPolicy, EachSnapshotMovesTheRuleAsItsTableSays) {
  // The two state values are armed and restore_pending. A running game acts only on an armed rule:
  // it spends the arming, leaves a restore pending and takes precedence over launching. Without a
  // running game, a pending restore gives Show once and is cleared. Launching arms, no flags
  // disarms, and a failure leaves the arming as it was.
  const struct {
    WindowPolicyState before;
    std::uint32_t flags;
    WindowEffect effect;
    WindowPolicyState after;
  } cases[] = {
      {{false, false}, L, WindowEffect::None, {true, false}},
      {{false, true}, L, WindowEffect::Show, {true, false}},
      {{true, false}, F, WindowEffect::None, {true, false}},
      {{true, true}, F, WindowEffect::Show, {true, false}},
      {{true, false}, 0, WindowEffect::None, {false, false}},
      {{true, true}, 0, WindowEffect::Show, {false, false}},
      {{false, false}, 0, WindowEffect::None, {false, false}},
      {{false, false}, F, WindowEffect::None, {false, false}},  // a failure alone does not arm
      {{false, true}, 0, WindowEffect::Show, {false, false}},
      {{true, false}, R, WindowEffect::PutAway, {false, true}},
      {{true, true}, R | L, WindowEffect::PutAway, {false, true}},
      {{false, false}, R, WindowEffect::None, {false, false}},
      {{false, true}, R, WindowEffect::None, {false, true}},
  };
  for (const auto& c : cases) {
    // The call changes the state in place, so it works on a copy and the failure message can still
    // print the starting state.
    WindowPolicyState s = c.before;
    EXPECT_EQ(apply_window_policy(s, c.flags), c.effect) << c.before.armed << c.before.restore_pending << " " << c.flags;
    EXPECT_EQ(s, c.after) << c.before.armed << c.before.restore_pending << " " << c.flags;
  }
}

// A run of snapshots, as the forwarding task sees them.
std::vector<WindowEffect> run(std::initializer_list<std::uint32_t> flags) {
  // One state lives through the whole run, so the order of the flags matters: {L, R, R, 0} passes
  // through armed, pending, pending and neither. The second R has no effect because the first one
  // used up the arming.
  WindowPolicyState s;
  std::vector<WindowEffect> out;
  for (auto f : flags) out.push_back(apply_window_policy(s, f));
  return out;
}

TEST(WindowPolicy, GameRunsFromTheirStories) {
  using E = WindowEffect;
  // Launched, then running twice, then ended: away once, back once.
  EXPECT_EQ(run({L, R, R, 0}), (std::vector<E>{E::None, E::PutAway, E::None, E::Show}));
  // Started outside the launcher: never touched.
  EXPECT_EQ(run({0, R, R, 0}), (std::vector<E>{E::None, E::None, E::None, E::None}));
  // Timed out, yet the game comes up later: still put away and brought back.
  EXPECT_EQ(run({L, F, F, R, 0}), (std::vector<E>{E::None, E::None, E::None, E::PutAway, E::Show}));
  // Failed for another reason: the rule disarms, a later game is left alone.
  EXPECT_EQ(run({L, 0, R, 0}), (std::vector<E>{E::None, E::None, E::None, E::None}));
}

TEST(WindowPolicy, FlagsComeFromTheSnapshot) {
  Snapshot s;
  EXPECT_EQ(window_policy_flags(s), 0u);
  s.launching = true;
  s.game_running = true;
  EXPECT_EQ(window_policy_flags(s), L | R);
  const struct {
    ProblemCode code;
    bool failed;
  } problems[] = {{ProblemCode::LaunchTimedOut, true},  {ProblemCode::BattleyeFailed, true},
                  {ProblemCode::GameExitedEarly, true}, {ProblemCode::GameCrashed, false},
                  {ProblemCode::ActionFailed, false}};
  // Only problems with starting the game set the failure flag. A crash or a failed action leaves
  // the flags at 0, which disarms the rule. Each code gets a fresh snapshot, so no other flag is
  // mixed in.
  for (const auto& p : problems) {
    Snapshot t;
    t.launch_problem = Problem::of(p.code);
    EXPECT_EQ(window_policy_flags(t), p.failed ? F : 0u) << static_cast<int>(p.code);
  }
}

TEST(WindowPolicy, HideOnlyWithTrayWaylandAndAConfirmedHost) {
  // Counts through the eight combinations of three conditions; only 7, with each bit set, may hide
  // the window.
  for (int bits = 0; bits < 8; ++bits) {
    const HideConditions c{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
    EXPECT_EQ(hide_instead_of_minimize(c), bits == 7) << bits;
  }
}

TEST(WindowPolicy, SignInRaisesTheWindowOnCompletionAndOnANewProblem) {
  using S = SignInState;
  using P = SignInProblem;
  const auto status = [](S state, std::optional<P> problem) {
    SignInStatus s;
    s.state = state;
    s.problem = problem;
    return s;
  };
  // What counts is the change between two states. Becoming signed in raises the window, staying
  // signed in does not. A problem raises it when it differs from the one before, so Denied after
  // Denied stays quiet and Failed after Denied does not; a problem that clears is no reason
  // either.
  const struct {
    SignInStatus before, now;
    bool raise;
  } cases[] = {
      {status(S::SignedOut, {}), status(S::SignedIn, {}), true},
      {status(S::SignedIn, {}), status(S::SignedIn, {}), false},
      {status(S::SignedOut, {}), status(S::SignedOut, P::Denied), true},
      {status(S::SignedOut, P::Denied), status(S::SignedOut, P::Denied), false},
      {status(S::SignedOut, P::Denied), status(S::SignedOut, P::Failed), true},
      {status(S::SignedOut, P::Failed), status(S::SignedOut, {}), false},
      {status(S::SignedIn, {}), status(S::SignedOut, {}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(sign_in_raises_window(c.before, c.now), c.raise);
}

TEST(WindowFit, SmallScreensFitTheWindowWithinItsMinimum) {
  using Size = std::optional<std::pair<int, int>>;
  // Width and height are divided by the scale, which counts as at least 0.5, and the result is in
  // these logical units. A screen with enough room gives no size, as does one with a zero width.
  // One short dimension is enough: 1600 x 900 needs no fitting, 1600 x 800 does. The minimum can
  // exceed the screen, as at scale 1.5, where 853 x 480 becomes 1280 x 720.
  const struct {
    std::int64_t w, h;
    double scale;
    Size size;
  } cases[] = {
      {1366, 768, 1, Size({1366, 768})},
      {1280, 720, 1.5, Size({1280, 720})},    // 853 x 480 logical: the minimum
      {3840, 2160, 2, std::nullopt},          // 1920 x 1080 logical
      {1920, 1080, 1, std::nullopt},
      {1600, 900, 1, std::nullopt},
      {1600, 800, 1, Size({1600, 800})},
      {1000, 500, 0.25, std::nullopt},        // counts as 0.5: 2000 x 1000 logical
      {700, 400, 0.25, Size({1400, 800})},    // 0.5: 1400 x 800
      {0, 768, 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fitted_window_size(c.w, c.h, c.scale), c.size) << c.w << "x" << c.h << "@" << c.scale;
}

}  // namespace
}  // namespace kelo
