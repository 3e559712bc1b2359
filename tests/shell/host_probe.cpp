// Prints how the game-time window rule would put the window away in this session, as a tray
// exists: "hide" or "minimize", then the time the bus question took in milliseconds.
#include <chrono>
#include <cstdio>

#include "core/window_policy.hpp"
#include "shell/window_control.hpp"

int main() {
  const auto start = std::chrono::steady_clock::now();
  const bool wayland = kelo::wayland_session();
  const bool host = wayland && kelo::status_notifier_host_confirmed();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const bool hide = kelo::hide_instead_of_minimize(kelo::HideConditions{true, wayland, host});
  std::printf("%s %lld\n", hide ? "hide" : "minimize", static_cast<long long>(took.count()));
  return 0;
}
