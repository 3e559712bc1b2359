/*
 * Gives actions, crash causes and problems their two spellings, and lists the members of a problem
 * for the JSON and log forms. The spellings come from constant tables indexed by the enum's
 * numeric value, so table order and enum order have to change together. `write_members` picks the
 * payload from the problem's code alone, and `problem_has_payload` has to agree with it case by
 * case. The tables are the only data held here, and they never change.
 */
#include "core/problem.hpp"

#include <array>

#include <fmt/format.h>

namespace kelo {
namespace {

// The position is the value of the `Action`: OpenConfig is 4, and element 4 is "OPEN_CONFIG". The
// array's size is fixed, so one name too many does not compile, but one too few compiles and
// leaves an empty text at the end.
constexpr std::array<std::string_view, action_count> action_codes{
    "LAUNCH",          "START_STEAM",    "RESTART_STEAM",    "OPEN_WORKSHOP", "OPEN_CONFIG",
    "OPEN_LOG",        "VALIDATE_GAME",  "OPEN_DOWNLOADS",   "DOWNLOAD_MODS", "CHECK_MOD_FILES",
    "REDOWNLOAD_MOD",  "CHECK_CONNECTION", "FIX_AS_ADMIN",   "SAVE_SETTINGS", "UPDATE_LAUNCHER",
    "CHECK_UPDATE",    "OPEN_NEWS",      "OPEN_COMMUNITY",   "SIGN_IN",       "SIGN_OUT",
};

// Same order as `action_codes`; a new action needs its entry at the same position in both.
constexpr std::array<std::string_view, action_count> action_names{
    "Launch",        "StartSteam",     "RestartSteam",  "OpenWorkshop", "OpenConfig",
    "OpenLog",       "ValidateGame",   "OpenDownloads", "DownloadMods", "CheckModFiles",
    "RedownloadMod", "CheckConnection", "FixAsAdmin",   "SaveSettings", "UpdateLauncher",
    "CheckUpdate",   "OpenNews",       "OpenCommunity", "SignIn",       "SignOut",
};

constexpr std::array<std::string_view, 2> crash_codes{"GRAPHICS_DRIVER", "OUT_OF_MEMORY"};
constexpr std::array<std::string_view, 2> crash_names{"GraphicsDriver", "OutOfMemory"};

// Both spellings of one problem share a row, so they cannot shift against each other as two
// separate tables could.
struct Names {
  std::string_view code;
  std::string_view debug;
};

// Indexed by `ProblemCode`, from Config at 0 to BadProfileName at 46. Two rows swapped would still
// compile and would silently give both problems the wrong text.
constexpr std::array<Names, problem_code_count> problem_names{{
    {"CONFIG", "Config"},
    {"SERVER_NOT_FOUND", "ServerNotFound"},
    {"STEAM_NOT_FOUND", "SteamNotFound"},
    {"DAYZ_NOT_FOUND", "DayzNotFound"},
    {"STEAM_NOT_RUNNING", "SteamNotRunning"},
    {"STEAM_SIGNED_OUT", "SteamSignedOut"},
    {"DAYZ_UPDATE_QUEUED", "DayzUpdateQueued"},
    {"DAYZ_DOWNLOADING", "DayzDownloading"},
    {"DAYZ_APPLYING", "DayzApplying"},
    {"DAYZ_UPDATE_PAUSED", "DayzUpdatePaused"},
    {"DAYZ_VALIDATING", "DayzValidating"},
    {"DAYZ_FILES_BROKEN", "DayzFilesBroken"},
    {"DAYZ_STATE_UNKNOWN", "DayzStateUnknown"},
    {"BATTLEYE_MISSING", "BattleyeMissing"},
    {"MAP_COUNT_LOW", "MapCountLow"},
    {"PASSPORT_REJECTED", "PassportRejected"},
    {"LAUNCHER_UPDATE_REQUIRED", "LauncherUpdateRequired"},
    {"LAUNCHER_BELOW_MINIMUM", "LauncherBelowMinimum"},
    {"LAUNCHER_UPDATING", "LauncherUpdating"},
    {"SERVER_UNAVAILABLE", "ServerUnavailable"},
    {"SERVER_CLOSED", "ServerClosed"},
    {"SERVER_UNREACHABLE", "ServerUnreachable"},
    {"GAME_VERSION_MISMATCH", "GameVersionMismatch"},
    {"SERVER_GAME_UPDATING", "ServerGameUpdating"},
    {"MOD_LIST_INCOMPLETE", "ModListIncomplete"},
    {"PASSPORT_STALE", "PassportStale"},
    {"CHANGED", "Changed"},
    {"MODS_MISSING", "ModsMissing"},
    {"MODS_DOWNLOADING", "ModsDownloading"},
    {"MODS_UPDATE_PENDING", "ModsUpdatePending"},
    {"MODS_UNKNOWN", "ModsUnknown"},
    {"MODS_MISMATCH", "ModsMismatch"},
    {"SERVER_UPDATING", "ServerUpdating"},
    {"SERVER_REJECTED_UPDATE", "ServerRejectedUpdate"},
    {"RUNNING", "Running"},
    {"LAUNCHING", "Launching"},
    {"READY", "Ready"},
    {"LAUNCH_TIMED_OUT", "LaunchTimedOut"},
    {"BATTLEYE_FAILED", "BattleyeFailed"},
    {"GAME_EXITED_EARLY", "GameExitedEarly"},
    {"GAME_CRASHED", "GameCrashed"},
    {"ALREADY_LAUNCHING", "AlreadyLaunching"},
    {"ANTIVIRUS_BLOCKED", "AntivirusBlocked"},
    {"ACTION_FAILED", "ActionFailed"},
    {"BAD_WORKSHOP_ID", "BadWorkshopId"},
    {"NEWS_NOT_FOUND", "NewsNotFound"},
    {"BAD_PROFILE_NAME", "BadProfileName"},
}};

}  // namespace

// The span refers to a table with static storage, so it stays valid for the whole run.
std::span<const std::string_view> enum_names(json::Tag<Action>) { return action_codes; }
std::span<const std::string_view> enum_debug_names(json::Tag<Action>) { return action_names; }
// `at` throws `std::out_of_range` for a number cast to `Action` from outside the table, where
// plain indexing would read past its end.
std::string_view action_code(Action a) { return action_codes.at(static_cast<std::size_t>(a)); }
std::string_view action_name(Action a) { return action_names.at(static_cast<std::size_t>(a)); }

std::span<const std::string_view> enum_names(json::Tag<CrashCause>) { return crash_codes; }
std::span<const std::string_view> enum_debug_names(json::Tag<CrashCause>) { return crash_names; }

std::string_view problem_code_text(ProblemCode code) {
  return problem_names.at(static_cast<std::size_t>(code)).code;
}

std::string_view problem_debug_name(ProblemCode code) {
  return problem_names.at(static_cast<std::size_t>(code)).debug;
}

// A range test on the enum's order: ModsMissing is 27 and ServerRejectedUpdate is 33. A variant
// inserted between them becomes a count problem without any change here.
bool is_count_problem(ProblemCode code) {
  return code >= ProblemCode::ModsMissing && code <= ProblemCode::ServerRejectedUpdate;
}

// The cases are the same ones that `write_members` handles by name. A variant counts as having a
// payload even when its value may be empty, as with GameCrashed without a recognised cause.
bool problem_has_payload(ProblemCode code) {
  switch (code) {
    case ProblemCode::Config:
    case ProblemCode::ServerNotFound:
    case ProblemCode::DayzDownloading:
    case ProblemCode::MapCountLow:
    case ProblemCode::PassportRejected:
    case ProblemCode::LauncherBelowMinimum:
    case ProblemCode::ServerClosed:
    case ProblemCode::GameVersionMismatch:
    case ProblemCode::ServerGameUpdating:
    case ProblemCode::GameExitedEarly:
    case ProblemCode::GameCrashed:
    case ProblemCode::ActionFailed:
    case ProblemCode::BadProfileName:
      return true;
    default:
      return is_count_problem(code);
  }
}

// Only the fields that belong to the code are passed on; a value left in another variant's field
// does not show. The order of the calls is the order of the payload keys. Three different fields
// go out under the same key "error", so a reader needs the code to know which kind of error it
// has.
void write_members(json::Members& m, const Problem& p) {
  m.tag("code", problem_code_text(p.code), problem_debug_name(p.code));
  switch (p.code) {
    case ProblemCode::Config: m("error", p.config_error); return;
    case ProblemCode::ServerNotFound: m("id", p.id); return;
    case ProblemCode::DayzDownloading: m("size", p.size); return;
    case ProblemCode::MapCountLow: m("have", p.have)("need", p.need); return;
    case ProblemCode::PassportRejected: m("error", p.document_error); return;
    case ProblemCode::LauncherBelowMinimum: m("min", p.min); return;
    case ProblemCode::ServerClosed: m("reason", p.reason)("open_at", p.open_at); return;
    case ProblemCode::GameVersionMismatch:
    case ProblemCode::ServerGameUpdating: m("client", p.client)("server", p.server); return;
    case ProblemCode::GameExitedEarly: m("after_secs", p.after_secs); return;
    case ProblemCode::GameCrashed: m("cause", p.cause); return;
    case ProblemCode::ActionFailed:
      m("action", p.action)("detail", p.detail);
      // These two keys are left out altogether when unset. `open_at` and `cause` above are instead
      // handed over as optionals, with their key named either way.
      if (p.folder) m("folder", *p.folder);
      if (p.folder_fault) m("folder_fault", *p.folder_fault);
      return;
    case ProblemCode::BadProfileName: m("error", p.profile_name_error); return;
    default:
      // The seven count variants have no case of their own and end up here; the remaining variants
      // consist of the code alone.
      if (is_count_problem(p.code)) m("count", p.count);
      return;
  }
}

std::string serialize(const Problem& p) { return json::compact(p); }

nlohmann::json to_value(const Problem& p) { return json::value_tree(p); }

std::string debug_text(const Problem& p) { return json::debug_form(p); }

std::string action_failed_line(Action action, std::string_view detail) {
  return fmt::format("{} failed: {}", action_name(action), detail);
}

}  // namespace kelo
