/*
 * Holds the decisions about the main window as plain functions over snapshots and states, leaving
 * the window itself to the caller. A snapshot is first reduced to flags, which apply_window_policy
 * feeds into a small state machine: a launch arms it, the running game puts the window away, and
 * the game's end shows it again. The other functions keep no state.
 */
#include "core/window_policy.hpp"

#include <algorithm>
#include <cmath>

namespace kelo {

std::uint32_t window_policy_flags(const Snapshot& s) {
  std::uint32_t flags = 0;
  if (s.launching) flags |= policy_launching;
  if (s.game_running) flags |= policy_game_running;
  if (s.launch_problem) {
    const ProblemCode code = s.launch_problem->code;
    if (code == ProblemCode::LaunchTimedOut || code == ProblemCode::BattleyeFailed ||
        code == ProblemCode::GameExitedEarly)
      flags |= policy_launch_failed;
  }
  return flags;
}

WindowEffect apply_window_policy(WindowPolicyState& state, std::uint32_t flags) {
  if (!(flags & policy_game_running)) {
    // Once launching ends without a running game, the state stays armed only while the
    // launch-failed flag is set, so a game that comes up late is still treated as launched from
    // here.
    if (flags & policy_launching) state.armed = true;
    else if (state.armed) state.armed = (flags & policy_launch_failed) != 0;
    const bool restore = state.restore_pending;
    // Cleared at once, so Show is returned a single time per put-away.
    state.restore_pending = false;
    return restore ? WindowEffect::Show : WindowEffect::None;
  }
  const bool armed = state.armed;
  // Disarming makes PutAway happen once per launch; later snapshots of the same running game leave
  // a reopened window alone.
  state.armed = false;
  if (!armed) return WindowEffect::None;
  state.restore_pending = true;
  return WindowEffect::PutAway;
}

bool hide_instead_of_minimize(const HideConditions& c) { return c.tray && c.wayland && c.host_confirmed; }

bool sign_in_raises_window(const SignInStatus& before, const SignInStatus& now) {
  if (now.state == SignInState::SignedIn && before.state == SignInState::SignedOut) return true;
  // A problem that stays the same does not raise the window again, and neither does one that
  // clears.
  return now.problem && now.problem != before.problem;
}

std::optional<std::pair<int, int>> fitted_window_size(std::int64_t physical_width, std::int64_t physical_height,
                                                      double scale) {
  scale = std::max(scale, 0.5);
  const auto w = static_cast<std::int64_t>(std::floor(static_cast<double>(physical_width) / scale));
  const auto h = static_cast<std::int64_t>(std::floor(static_cast<double>(physical_height) / scale));
  // Both sides must reach the limit for the window to keep its size. A 1920 x 800 monitor at scale
  // 1 gives 1600 x 800, and 1920 x 1080 at scale 1.5 gives 1280 x 720.
  if (w <= 0 || h <= 0 || (w >= 1600 && h >= 900)) return std::nullopt;
  return std::pair<int, int>(static_cast<int>(std::clamp<std::int64_t>(w, 1280, 1600)),
                             static_cast<int>(std::clamp<std::int64_t>(h, 720, 900)));
}

}  // namespace kelo
