// Tests of code that talks to the desktop's Secret Service run their scenarios on a private
// session bus: the test re-runs its own program, one step per process, under dbus-run-session
// with a fresh home, so nothing reaches the machine's own keyring and what a step finds can only
// have come from the bus.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>

namespace kelo::testing {

// Runs `script` in sh on a private session bus. In it, `step NAME` runs the test `step_test` of
// this program with the step's name (see `bus_step`), and `keyring ARGS` starts gnome-keyring's
// Secret Service with those arguments. Every step must pass (reported as test failures), and
// `steps` of them must have run. Steps of one run share a data directory (`bus_step_data`).
void run_steps_on_private_bus(const std::string& script, const std::string& step_test, std::size_t steps);

// The step this process was started for, when it was.
std::optional<std::string> bus_step();
std::filesystem::path bus_step_data();

// Owns `name` on the session bus with a connection of its own and never answers a call, as a
// hung daemon would. Lives for the rest of the process. How many calls reached it so far.
std::shared_ptr<std::atomic<int>> start_silent_service(const std::string& name);
inline std::shared_ptr<std::atomic<int>> start_silent_secret_service() {
  return start_silent_service("org.freedesktop.secrets");
}

}  // namespace kelo::testing
