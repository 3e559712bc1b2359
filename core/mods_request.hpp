// What the launcher has asked Steam to download for a server, and when to ask again. Times are
// durations since the launcher started, handed in by the caller; nothing here reads a clock.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/workshop_problem.hpp"

namespace kelo {

using Elapsed = std::chrono::nanoseconds;

// One mod of a mod set: a Workshop id and the manifest it is wanted at, when anyone knows it.
// Ordered by id bytes, then manifest (absent first).
struct ModRef {
  std::string id;
  std::optional<std::string> manifest;
  friend bool operator==(const ModRef&, const ModRef&) = default;
  friend auto operator<=>(const ModRef&, const ModRef&) = default;
};

// A list of ModRef kept sorted; duplicates stay.
using ModSet = std::vector<ModRef>;

ModSet sorted_mod_set(ModSet mods);
bool mod_set_contains(const ModSet& set, const ModRef& mod);
// Every mod of `part` is in `whole`.
bool mod_set_within(const ModSet& part, const ModSet& whole);

namespace request_due {
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
struct Ask {
  ModSet mods;
  friend bool operator==(const Ask&, const Ask&) = default;
};
// A mods job runs for the server but lacks a wanted mod.
struct AskBeyondJob {
  ModSet mods;
  friend bool operator==(const AskBeyondJob&, const AskBeyondJob&) = default;
};
}  // namespace request_due

using RequestDue = std::variant<request_due::Nothing, request_due::Ask, request_due::AskBeyondJob>;

enum class CoverMode { Off, Window, AutoSet };

// Pause after a transient failure, while they are few.
inline constexpr Elapsed transient_retry_after = std::chrono::seconds(10);
// Transient failures retried at that pace before the back-off takes over.
inline constexpr std::uint32_t transient_retries = 12;
// The back-off steps, multiples of the caller's base pause.
inline constexpr std::uint32_t backoff_factors[] = {1, 2, 5, 15};
// How long a transient failure keeps a Steam start counted as being for the mods.
inline constexpr Elapsed cover_window = std::chrono::seconds(120);

struct ModsRequest {
  std::optional<std::string> server_id;  // none: no request; the members up to gave_up mean nothing
  ModSet asked;
  std::optional<Elapsed> asked_at;  // when the last answer was recorded
  std::uint32_t asks = 0;           // back-off step
  std::uint32_t failures = 0;       // transient failures in a row
  bool running = false;
  bool gave_up = false;
  bool blocked = false;  // Steam said the helper is unsupported; lasts for the process

  void start(std::string_view server, ModSet wanted);
  RequestDue due(std::string_view server, const std::optional<ModSet>& wanted,
                 const std::optional<ModSet>& job_set, Elapsed now, Elapsed base) const;
  void record_result(std::string_view server, const ModSet& set, Elapsed now,
                     const std::optional<WorkshopProblem>& answer);
  void settle(std::string_view server, const ModSet& set);
  bool covers(std::string_view server, CoverMode mode, const std::optional<ModSet>& auto_set,
              Elapsed now) const;
  void reset_retry();
  void reset_count(std::string_view server);

  friend bool operator==(const ModsRequest&, const ModsRequest&) = default;
};

}  // namespace kelo
