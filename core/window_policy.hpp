// What happens to the main window while a game started from the launcher runs: it is put away
// once the game is up and brought back when it ends. A game started elsewhere leaves it alone.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/snapshot.hpp"

namespace kelo {

// The rule's memory between snapshots.
struct WindowPolicyState {
  bool armed = false;            // a launch was seen: put the window away once the game runs
  bool restore_pending = false;  // the window was put away: bring it back when the game stops
  friend bool operator==(const WindowPolicyState&, const WindowPolicyState&) = default;
};

inline constexpr std::uint32_t policy_launching = 1u << 0;
inline constexpr std::uint32_t policy_game_running = 1u << 8;
inline constexpr std::uint32_t policy_launch_failed = 1u << 16;

// Bit 0: launching; bit 8: the game runs; bit 16: the launch failed (timed out, BattlEye
// failed, or the game exited early).
std::uint32_t window_policy_flags(const Snapshot& snapshot);

enum class WindowEffect : std::uint8_t { None, PutAway, Show };

// Moves the state for one snapshot's flags and says what to do with the window.
WindowEffect apply_window_policy(WindowPolicyState& state, std::uint32_t flags);

// Hide rather than minimize: only with a tray, in a Wayland session, and when the session bus
// confirmed a status-notifier host (a tray that can bring the window back).
struct HideConditions {
  bool tray = false;
  bool wayland = false;          // WAYLAND_DISPLAY is set, even to the empty text
  bool host_confirmed = false;   // the bus answered true in time
};
bool hide_instead_of_minimize(const HideConditions& conditions);

// Raise the window when the sign-in has just completed or a new sign-in problem arose.
bool sign_in_raises_window(const SignInStatus& before, const SignInStatus& now);

// The main window's size on a monitor of that many physical pixels at that scale, when the
// monitor is smaller than 1600 x 900 logical pixels: the monitor's logical size kept within
// 1280..1600 x 720..900. None when the window keeps its size. A scale below 0.5 counts as 0.5.
std::optional<std::pair<int, int>> fitted_window_size(std::int64_t physical_width, std::int64_t physical_height,
                                                      double scale);

}  // namespace kelo
