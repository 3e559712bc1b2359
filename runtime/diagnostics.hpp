// The diagnostics report as the coordinator makes it: the last published snapshot, the secrets
// to mask and the machine's facts, laid out and masked on one pool thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/snapshot.hpp"
#include "platform/diagnostics_facts.hpp"
#include "runtime/coordinator_state.hpp"
#include "runtime/retry.hpp"

namespace kelo {

class Coordinator;
struct Platform;

inline constexpr std::uint64_t report_log_limit = 65'536;
inline constexpr std::string_view diagnostics_timed_out = "diagnostics timed out";

// Gathers the facts, reads the log tail and HOME, and builds the masked text. Never fails.
std::string diagnostics_report(const Platform& platform, const Snapshot& snapshot, std::string_view version,
                               const std::vector<std::string>& secrets, const ReportPlaces& places = {});

// The passwords of the listed servers in list order, then the site key when one is held.
std::vector<std::string> report_secrets(const CoordinatorState& state);

// The report of the last published snapshot, or "diagnostics timed out" when the step ends
// without a text within `limit`; the step is then left to finish on its own.
boost::asio::awaitable<std::string> diagnostics_text(std::shared_ptr<Coordinator> c, ReportPlaces places,
                                                     RetryPolicy limit);

}  // namespace kelo
