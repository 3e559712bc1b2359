/*
 * Answers questions about the coordinator's state: which server is chosen, whether a launch or an
 * update runs, and whether a mod check or passport verdict still holds. The functions work on the
 * state passed in and wait for nothing; only settle_launch_outcome changes it. selected_server
 * hands out a pointer into the state's own list, so a caller that suspends must copy the entry
 * first. For failed fetches, document_problem_from_fetch sorts the error into a record and
 * log_text words it later. The administrator slot lives outside the state, in one atomic flag.
 */
#include "runtime/coordinator_state.hpp"

#include <algorithm>
#include <atomic>
#include <string>

#include <fmt/format.h>

#include "core/site_signin.hpp"
#include "runtime/site_account.hpp"

namespace kelo {

const KnownServer* selected_server(const CoordinatorState& state) {
  if (state.servers.empty()) return nullptr;
  if (const auto& id = state.settings.server_id) {
    for (const auto& server : state.servers)
      if (server.id == *id) return &server;
  }
  return &state.servers.front();
}

// An undecided record stays put. The move must come before the reset, which destroys the record it
// reads from, and it replaces whatever launch_problem held.
void settle_launch_outcome(CoordinatorState& state) {
  if (!state.launch_record || !state.launch_record->outcome.decided) return;
  state.launch_problem = std::move(state.launch_record->outcome.problem);
  state.launch_record.reset();
}

bool installing_update(const CoordinatorState& state) {
  return state.update.phase.install == UpdateInstall::Installing;
}

// A decided record that is not settled yet counts as over here, although launch_flow refuses a new
// launch for as long as a record exists at all.
bool launch_under_way(const CoordinatorState& state) {
  return state.launch_record && !state.launch_record->outcome.decided;
}

std::optional<ModCheck> mod_check_view(const CoordinatorState& state) {
  const auto& check = state.mods.check;
  if (!check || !state.readiness || state.readiness->server_id != check->server_id) return std::nullopt;
  const auto& mods = state.readiness->mods;
  const auto entry = std::find_if(mods.begin(), mods.end(), [&](const ModEntry& m) { return m.id == check->mod_id; });
  // The mod can have left the server's readiness since the check began; there is then no entry to
  // show the check against.
  if (entry == mods.end()) return std::nullopt;
  // A finished check of files that have changed since no longer describes them.
  if (check->phase == ModCheckPhase::Done && entry->local != check->local) return std::nullopt;
  return ModCheck{check->mod_id, check->phase, check->faults};
}

std::optional<SteamAccount> steam_account_input(const CoordinatorState& state) {
  return steam_account_view(state.sign_in, state.local_steam_account);
}

namespace {
// The record was made for the server's entry as the list holds it now.
bool check_made_for_listed_entry(const CoordinatorState& state, std::string_view id, const PassportCheck& check) {
  return std::any_of(state.servers.begin(), state.servers.end(), [&](const KnownServer& server) {
    return server.id == id && server.passport_url == check.pointer_url && server.passport_key == check.passport_key &&
           server.min_passport_revision == check.min_revision;
  });
}
}  // namespace

// With accepted revision 5, a verdict prepared on 4 is stale at once. One prepared on 5 is stale
// only if a fetched passport of revision 5 or higher waits in a check that matches the listed
// entry; a fetched 4 changes nothing. Without an accepted revision, no revisions are compared and
// the matching check alone decides.
bool passport_verdict_stale(const CoordinatorState& state, std::string_view id, const PassportState& prepared) {
  if (prepared.kind != PassportStateKind::Accepted) return false;
  std::optional<std::uint64_t> accepted;
  if (auto it = state.revisions.passports.find(std::string(id)); it != state.revisions.passports.end()) {
    accepted = it->second;
    if (prepared.revision < *accepted) return true;
  }
  // A passport fetched since and not yet taken by a refresh is about to replace this one.
  const auto check = state.passport_checks.find(std::string(id));
  if (check == state.passport_checks.end() || !check->second.fetched) return false;
  if (accepted && check->second.fetched->revision < *accepted) return false;
  return check_made_for_listed_entry(state, id, check->second);
}

namespace {
bool has_name(const std::vector<std::string>& names, std::initializer_list<std::string_view> wanted) {
  // Names must match whole and in the same case: "steam" is found, "steam-runtime" is not.
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return std::find(wanted.begin(), wanted.end(), name) != wanted.end();
  });
}
}  // namespace

bool has_game_process(const std::vector<std::string>& names) { return has_name(names, {"dayz_x64.exe"}); }
bool has_steam_process(const std::vector<std::string>& names) { return has_name(names, {"steam.sh", "steam"}); }
bool has_battleye_process(const std::vector<std::string>& names) { return has_name(names, {"dayz_be.exe"}); }

std::string log_text(const DocumentProblem& problem) {
  switch (problem.kind) {
    case DocumentProblem::Kind::Document:
      return fmt::format("{}: {}", problem.name_or_text, debug_text(problem.error));
    case DocumentProblem::Kind::Text:
      return problem.name_or_text;
    case DocumentProblem::Kind::NewerFormat:
      return fmt::format("newer format (schema {})", problem.schema);
    case DocumentProblem::Kind::PassportNewerFormat:
      return fmt::format("passport-{}: newer format (schema {})", problem.revision, problem.schema);
    case DocumentProblem::Kind::Unkept:
      return problem.error.text;
  }
  return problem.name_or_text;
}

DocumentProblem document_problem_from_fetch(std::string_view name, const DocumentError& error) {
  DocumentProblem problem;
  // Only the schema number is kept in this case, so the log line reads like "newer format (schema
  // 3)" and does not name the document.
  if (error.code == DocumentErrorCode::UnknownSchema) {
    problem.kind = DocumentProblem::Kind::NewerFormat;
    problem.schema = error.schema;
    return problem;
  }
  problem.kind = DocumentProblem::Kind::Document;
  problem.error = error;
  problem.name_or_text = std::string(name);
  return problem;
}

bool confirm_state_param(std::string_view query, std::string_view expected) {
  return callback_state_matches(query, expected);
}

namespace {
std::atomic<bool> admin_slot_taken{false};
}

// exchange returns the previous value: the first caller sees false and gets the slot, a second
// sees true and is refused without disturbing the holder.
bool take_admin_slot() { return !admin_slot_taken.exchange(true); }
// The flag is cleared without asking who set it, so only a caller whose take succeeded may
// release.
void release_admin_slot() { admin_slot_taken.store(false); }

}  // namespace kelo
