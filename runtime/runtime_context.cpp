/*
 * Implements the clock and log helpers over the injected services; the `action_failed` pair logs a
 * failure and returns it as a Problem.
 */
#include "runtime/runtime_context.hpp"

#include "platform/platform.hpp"

namespace kelo {

// `platform` is declared before `services_`, so it is copied out before `services` is moved from.
RuntimeContext::RuntimeContext(CoordinatorServices services, RuntimeConfig config_in)
    : config(std::move(config_in)), platform(services.platform), services_(std::move(services)) {}

tl::expected<std::uint64_t, std::string> RuntimeContext::unix_now() const {
  const auto since = services_.wall_clock().time_since_epoch();
  // Checked before the cast, which truncates toward zero: half a second before 1970 would
  // otherwise pass as 0.
  if (since.count() < 0) return tl::unexpected(std::string("the clock stands before 1970"));
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::uint64_t RuntimeContext::now_unix_seconds() const { return unix_now().value_or(0); }

void RuntimeContext::log(std::string_view line) const { log_line(*platform, line); }

Problem RuntimeContext::action_failed(Action action, std::string detail) const {
  // Logged first, because the return moves `detail` away.
  log(action_failed_line(action, detail));
  return Problem::action_failed(action, std::move(detail));
}

Problem RuntimeContext::action_failed_str(Action action, std::string_view detail) const {
  return action_failed(action, std::string(detail));
}

}  // namespace kelo
