// The admission loop: the chosen server's plain admission document every 30 s (every 10 s while
// the server is reported closed), the newest record kept, one log line per change of the
// server's situation, and the readiness tick woken to act on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runtime/coordinator_config.hpp"
#include "runtime/coordinator_state.hpp"
#include "runtime/fetch.hpp"

namespace kelo {

class Coordinator;

inline constexpr std::uint64_t admission_document_cap = 16'384;

// On the strand: resting skips the pass; otherwise the target to fetch for (none: nothing
// to fetch). A changed target drops the old server's record.
struct AdmissionPassStart {
  bool rested = false;
  std::optional<AdmissionTarget> target;
};
AdmissionPassStart start_admission_pass(const RuntimeConfig& config, CoordinatorState& state);

// A fetched document: the record read from it, or the problem text for the log line.
struct AdmissionReading {
  std::optional<AdmissionRecord> record;
  std::optional<std::string> problem;
};
AdmissionReading read_admission_outcome(const FetchResult& fetched, const AdmissionTarget& target);

// Stores a reading while the loop still works for the target's server. Gives the new admission
// line when it differs from the last one and is present: it is logged and wakes the tick.
std::optional<std::string> store_admission_reading(AdmissionState& state, const AdmissionTarget& target,
                                                   AdmissionReading reading);

// The wait before the next pass: shorter while the stored record says closed.
Seconds admission_interval(const TimingConfig& timing, const AdmissionState& state);

boost::asio::awaitable<void> admission_pass(std::shared_ptr<Coordinator> coordinator);

}  // namespace kelo
