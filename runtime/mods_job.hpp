// Asking Steam for the chosen server's Workshop mods through the helper process: deciding on
// the strand that owns the state whether a request may still go out, starting the helper, following its
// progress once a second and recording how the job ended. The request counter held by
// `ModRequestGuard` keeps an automatic Steam restart away while a request is out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "core/mods_request.hpp"
#include "core/problem.hpp"
#include "core/readiness_record.hpp"
#include "core/workshop_problem.hpp"
#include "platform/dayz_install.hpp"
#include "runtime/coordinator_state.hpp"

namespace kelo {

class Coordinator;

// One running request of mods: lowers `mods.requests` (never below 0) when it ends, however the
// task carrying it ends.
class ModRequestGuard {
 public:
  explicit ModRequestGuard(std::shared_ptr<Coordinator> coordinator);
  ModRequestGuard(ModRequestGuard&& other) noexcept = default;
  ModRequestGuard& operator=(ModRequestGuard&& other) noexcept;
  ModRequestGuard(const ModRequestGuard&) = delete;
  ModRequestGuard& operator=(const ModRequestGuard&) = delete;
  ~ModRequestGuard() { release(); }
  void release();

 private:
  std::shared_ptr<Coordinator> coordinator_;
};

// "Unsupported", "Stalled"...; an item failure as ItemFailed { id: "1", result: 9 }.
std::string workshop_debug_text(const WorkshopProblem& problem);

// Whether the request for `server_id` may still go out, and with which installation. Settles
// the request (or restarts it with a running job's set that already covers it) when not.
std::optional<DayzInstall> mods_to_request(Coordinator& coordinator, const std::string& server_id,
                                           const ModSet& asked, bool automatic, bool consider_job);

// Starts the helper for `asked`: nothing when it started; CHANGED when the request was called
// off; ACTION_FAILED for DOWNLOAD_MODS when the helper did not start. The caller holds a guard.
boost::asio::awaitable<tl::expected<void, Problem>> ask_steam_for_mods(std::shared_ptr<Coordinator> coordinator,
                                                                       std::string server_id, ModSet asked,
                                                                       bool automatic);
// The readiness tick's own request; its answer shows only in the state and the log.
boost::asio::awaitable<void> ask_steam_for_mods_job(std::shared_ptr<Coordinator> coordinator, std::string server_id,
                                                    ModSet asked, ModRequestGuard guard);

// Follows the job of generation `generation` until it ends, a newer job replaces it or the
// coordinator stops.
boost::asio::awaitable<void> mods_watch_job(std::shared_ptr<Coordinator> coordinator, std::uint64_t generation);

namespace mods_outcome {
struct NotGiven {};
struct Finished {};
}  // namespace mods_outcome
using ModsJobOutcome = std::variant<mods_outcome::NotGiven, mods_outcome::Finished, WorkshopProblem>;

// Ends the running job, if any; the caller holds the `mods` turn.
boost::asio::awaitable<void> check_mods_arrived(std::shared_ptr<Coordinator> coordinator);
// Stops the job's helper and records its answer.
boost::asio::awaitable<void> mods_arrived_step(std::shared_ptr<Coordinator> coordinator, RunningModsJob job,
                                               ModsJobOutcome outcome);
// Ends the running job under the `mods` turn.
boost::asio::awaitable<void> refresh_mods_state(std::shared_ptr<Coordinator> coordinator);
boost::asio::awaitable<void> refresh_mods_state_job(std::shared_ptr<Coordinator> coordinator);

// The tick's step after it applied a verdict of the chosen server: asks Steam by itself for the
// mods it may fetch when that is due, or ends a job that no longer fits the verdict.
void request_mods_step(const std::shared_ptr<Coordinator>& coordinator, const Readiness& verdict);

}  // namespace kelo
