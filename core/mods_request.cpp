/*
 * Tracks one download request at a time and works out when to repeat it. A cycle runs from due to
 * start and ends in record_result or settle, which clear running; until then due holds back mods
 * already asked for. Results count only when server and set equal the stored request, so a late
 * answer to a replaced request leaves its counters alone.
 */
#include "core/mods_request.hpp"

#include <algorithm>

namespace kelo {

ModSet sorted_mod_set(ModSet mods) {
  std::stable_sort(mods.begin(), mods.end());
  return mods;
}

bool mod_set_contains(const ModSet& set, const ModRef& mod) {
  return std::find(set.begin(), set.end(), mod) != set.end();
}

bool mod_set_within(const ModSet& part, const ModSet& whole) {
  return std::all_of(part.begin(), part.end(),
                     [&](const ModRef& m) { return mod_set_contains(whole, m); });
}

namespace {

bool is_for(const std::optional<std::string>& request_server, std::string_view server) {
  return request_server && *request_server == server;
}

}  // namespace

void ModsRequest::start(std::string_view server, ModSet wanted) {
  // The narrower set replaces the old one: after a request for A and B, a start for A alone
  // forgets B, and wanting B later begins a fresh request.
  if (is_for(server_id, server) && mod_set_within(wanted, asked)) {
    // Asking for part of what was asked keeps the back-off where it is.
    asked = std::move(wanted);
    running = true;
    return;
  }
  server_id = std::string(server);
  asked = std::move(wanted);
  asked_at.reset();
  asks = 0;
  failures = 0;
  gave_up = false;
  running = true;
}

RequestDue ModsRequest::due(std::string_view server, const std::optional<ModSet>& wanted,
                            const std::optional<ModSet>& job_set, Elapsed now, Elapsed base) const {
  if (!wanted || blocked) return request_due::Nothing{};
  if (job_set) {
    if (mod_set_within(*wanted, *job_set)) return request_due::Nothing{};
    return request_due::AskBeyondJob{*wanted};
  }
  if (!is_for(server_id, server) || !mod_set_within(*wanted, asked)) return request_due::Ask{*wanted};
  if (running) return request_due::Nothing{};
  if (!asked_at) return request_due::Ask{*wanted};
  if (gave_up) return request_due::Nothing{};
  Elapsed wait;
  // Failures 1 to 12 wait ten seconds each. Otherwise asks picks the factor: 1, 2 and 3 give base
  // times 1, 2 and 5, and from 4 on it stays at 15. The lower bound of 1 keeps the index from
  // wrapping while asks is 0.
  if (failures >= 1 && failures <= transient_retries) {
    wait = transient_retry_after;
  } else {
    const std::uint32_t step = std::min<std::uint32_t>(std::max<std::uint32_t>(asks, 1), 4);
    wait = base * backoff_factors[step - 1];
  }
  if (now >= *asked_at + wait) return request_due::Ask{*wanted};
  return request_due::Nothing{};
}

void ModsRequest::record_result(std::string_view server, const ModSet& set, Elapsed now,
                                const std::optional<WorkshopProblem>& answer) {
  if (is_for(server_id, server) && asked == set) {
    running = false;
    asked_at = now;
    if (!answer) {
      gave_up = false;
      failures = 0;
      ++asks;
    } else if (is_transient_problem(*answer)) {
      gave_up = false;
      // From a fresh request, the 13th transient failure in a row is the first to raise asks, so
      // the back-off begins at factor 1.
      if (failures >= transient_retries) ++asks;
      ++failures;
    } else {
      // Unsupported and item failures with a final result cannot improve by asking again.
      gave_up = is_final_problem(*answer);
      failures = 0;
      ++asks;
    }
  }
  // Stands outside the match above: even an answer to a replaced request blocks asking for every
  // server.
  if (answer && std::holds_alternative<workshop::Unsupported>(*answer)) blocked = true;
}

void ModsRequest::settle(std::string_view server, const ModSet& set) {
  // Records no answer, so a request that never had one is due again at once.
  if (is_for(server_id, server) && asked == set) running = false;
}

bool ModsRequest::covers(std::string_view server, CoverMode mode,
                         const std::optional<ModSet>& auto_set, Elapsed now) const {
  if (!is_for(server_id, server) || failures < 1 || failures > transient_retries ||
      mode == CoverMode::Off) {
    return false;
  }
  if (mode == CoverMode::Window) return asked_at && now < *asked_at + cover_window;
  // An absent set has no mod outside the request.
  return !auto_set || mod_set_within(*auto_set, asked);
}

void ModsRequest::reset_retry() {
  // Clearing asked_at makes due ask without a pause. A running request and one that was given up
  // keep their state.
  if (!server_id || running || gave_up) return;
  asks = 0;
  failures = 0;
  asked_at.reset();
}

void ModsRequest::reset_count(std::string_view server) {
  if (is_for(server_id, server)) failures = 0;
}

}  // namespace kelo
