// A server's passport: the step of each readiness refresh that settles which passport stands
// (cached, freshly fetched, or none), the per-server record that schedules the background fetch,
// and the fetch job with its report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/passport.hpp"
#include "core/readiness_record.hpp"
#include "core/server.hpp"
#include "runtime/coordinator_config.hpp"
#include "runtime/coordinator_state.hpp"
#include "runtime/passport_record.hpp"

namespace kelo {

class Coordinator;

// What one fetch brought: a new passport, nothing new, or why it failed.
struct PassportFetchOutcome {
  enum class Kind { NewPassport, NothingNew, Failed } kind = Kind::NothingNew;
  FetchedPassport passport;  // NewPassport
  DocumentProblem problem;   // Failed
};

struct PassportFetchNote {
  std::optional<std::string> note;  // for the log, after "passport {id}: "
  bool change = false;              // the readiness is to be looked at again
};

// Takes a fetch report into the record: the cadence (60 s after a success, 30 s after a
// failure), the stale mark, the newer-schema pair and the last document problem; a note only
// when the record's state changes, so a run of the same failure is logged once.
PassportFetchNote passport_fetch_note(PassportCheck& check, PassportFetchOutcome outcome, MonotonicTime now,
                                      const TimingConfig& timing);

// Stale: marked so, or no fetch has succeeded for a minute past its due time.
bool passport_check_stale(const PassportCheck& check, MonotonicTime now, const TimingConfig& timing);

struct PassportCheckView {
  std::optional<FetchedPassport> fetched;  // taken out: one refresh uses it
  std::optional<NewerSchema> newer_schema;
  std::optional<DocumentError> last_problem;
  bool stale = true;
  bool started = false;  // a fetch job was started now
};

// Finds or makes the server's record (a new one when its pointer, key or minimum changed),
// takes out a fetched passport, and starts a fetch when none runs, none waits and it is due.
PassportCheckView note_server_check(Coordinator& coordinator, const Server& server, MonotonicTime now,
                                    bool cache_verified);

// Asks for the passport again in 30 s, while the record still matches the server's settings.
void server_check_fresh(Coordinator& coordinator, const Server& server);

// The fetch job: pointer, then (unless nothing new can come of it) the passport and its
// signature beside it, checked against the pointer; ends with `record_passport_fetch`.
boost::asio::awaitable<void> refresh_pointer_and_passport(std::shared_ptr<Coordinator> coordinator, Server server,
                                                          std::uint64_t serial, bool cache_verified);

// Takes the job's report into the record of the same serial (others are ignored), logs its
// note and wakes the readiness tick on a change.
void record_passport_fetch(Coordinator& coordinator, const std::string& server_id, std::uint64_t serial,
                           PassportFetchOutcome outcome);

struct PassportStepResult {
  PassportState state;
  std::optional<Passport> passport;  // when accepted
};

// The passport step of a readiness refresh for `server`.
boost::asio::awaitable<PassportStepResult> passport_step(std::shared_ptr<Coordinator> coordinator, Server server);

}  // namespace kelo
