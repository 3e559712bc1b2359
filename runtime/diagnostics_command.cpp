// The diagnostics report for support: gathered and masked on one pool thread, answered within
// the step limit or with a plain "diagnostics timed out".
#include <cstdlib>

#include "core/diagnostics.hpp"
#include "platform/diagnostics_facts.hpp"
#include "platform/platform.hpp"
#include "runtime/command_table.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/diagnostics.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

std::string diagnostics_report(const Platform& platform, const Snapshot& snapshot, std::string_view version,
                               const std::vector<std::string>& secrets, const ReportPlaces& places) {
  const auto facts = diagnostics_facts(platform, places);
  const std::string log_tail = read_log_tail(platform.log, report_log_limit);
  const char* home = std::getenv("HOME");
  std::optional<std::string_view> home_text;
  if (places.home) home_text = places.home->native();
  else if (home != nullptr) home_text = home;
  return build_diagnostics_report(ReportInput{version, facts, snapshot, log_tail, secrets, home_text});
}

std::vector<std::string> report_secrets(const CoordinatorState& state) {
  std::vector<std::string> secrets;
  for (const auto& server : state.servers)
    if (server.password) secrets.push_back(*server.password);
  if (state.sign_in.key) secrets.push_back(*state.sign_in.key);
  return secrets;
}

asio::awaitable<std::string> diagnostics_text(CoordinatorRef c, ReportPlaces places, RetryPolicy limit) {
  Snapshot snapshot = c->snapshot();
  std::vector<std::string> secrets = report_secrets(c->state());
  std::string version = c->config.version;
  BlockingStep<std::string> step = [snapshot = std::move(snapshot), secrets = std::move(secrets),
                                    version = std::move(version),
                                    places = std::move(places)](const Platform& platform, std::stop_token) {
    return tl::expected<std::string, std::string>(diagnostics_report(platform, snapshot, version, secrets, places));
  };
  auto run = run_blocking_step(c->step_runner(), limit, "diagnostics report", std::move(step));
  auto outcome = co_await std::move(run);
  if (outcome.end == RunEnd::Done && outcome.value) co_return std::move(*outcome.value);
  co_return std::string(diagnostics_timed_out);
}

CommandTask get_diagnostics_command(CoordinatorRef c) {
  auto text = diagnostics_text(std::move(c), ReportPlaces{}, policy::STEP);
  co_return nlohmann::json(co_await std::move(text));
}

CommandTable diagnostics_command_table() {
  return {
      task_command("get_diagnostics", get_diagnostics_command),
  };
}

}  // namespace kelo
