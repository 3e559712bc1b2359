// What stands between the player and playing, and why a command was refused: one `Problem`
// vocabulary for the readiness notice, the launch problem, command rejections and log lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/closed.hpp"
#include "core/config_error.hpp"
#include "core/document_error.hpp"
#include "core/folder_fault.hpp"
#include "core/json_out.hpp"
#include "core/settings.hpp"

namespace kelo {

// The user actions whose failure is reported as ACTION_FAILED, in this order.
enum class Action : std::uint8_t {
  Launch,
  StartSteam,
  RestartSteam,
  OpenWorkshop,
  OpenConfig,
  OpenLog,
  ValidateGame,
  OpenDownloads,
  DownloadMods,
  CheckModFiles,
  RedownloadMod,
  CheckConnection,
  FixAsAdmin,
  SaveSettings,
  UpdateLauncher,
  CheckUpdate,
  OpenNews,
  OpenCommunity,
  SignIn,
  SignOut,
};

inline constexpr int action_count = 20;

std::span<const std::string_view> enum_names(json::Tag<Action>);
std::span<const std::string_view> enum_debug_names(json::Tag<Action>);
// "OPEN_CONFIG"
std::string_view action_code(Action a);
// "OpenConfig": the name in log lines such as "OpenConfig failed: timed out".
std::string_view action_name(Action a);

// Why the game crashed, when the watch recognised it.
enum class CrashCause : std::uint8_t { GraphicsDriver, OutOfMemory };

std::span<const std::string_view> enum_names(json::Tag<CrashCause>);
std::span<const std::string_view> enum_debug_names(json::Tag<CrashCause>);

// The variants of `Problem`, in their fixed order.
enum class ProblemCode : std::uint8_t {
  Config,                  // error
  ServerNotFound,          // id
  SteamNotFound,
  DayzNotFound,
  SteamNotRunning,
  SteamSignedOut,
  DayzUpdateQueued,
  DayzDownloading,         // size
  DayzApplying,
  DayzUpdatePaused,
  DayzValidating,
  DayzFilesBroken,
  DayzStateUnknown,
  BattleyeMissing,
  MapCountLow,             // have, need
  PassportRejected,        // error
  LauncherUpdateRequired,
  LauncherBelowMinimum,    // min
  LauncherUpdating,
  ServerUnavailable,
  ServerClosed,            // reason, open_at
  ServerUnreachable,
  GameVersionMismatch,     // client, server
  ServerGameUpdating,      // client, server
  ModListIncomplete,
  PassportStale,
  Changed,
  ModsMissing,             // count (this and the six below)
  ModsDownloading,
  ModsUpdatePending,
  ModsUnknown,
  ModsMismatch,
  ServerUpdating,
  ServerRejectedUpdate,
  Running,
  Launching,
  Ready,
  LaunchTimedOut,
  BattleyeFailed,
  GameExitedEarly,         // after_secs
  GameCrashed,             // cause
  AlreadyLaunching,
  AntivirusBlocked,
  ActionFailed,            // action, detail (and folder, folder_fault, when there are)
  BadWorkshopId,
  NewsNotFound,
  BadProfileName,          // error
};

inline constexpr int problem_code_count = 47;

// "MODS_MISSING": the key of the page's texts.
std::string_view problem_code_text(ProblemCode code);
// "ModsMissing"
std::string_view problem_debug_name(ProblemCode code);

// Whether the variant carries payload keys.
bool problem_has_payload(ProblemCode code);
// The seven variants whose payload is one `count`.
bool is_count_problem(ProblemCode code);

// One problem: its variant and that variant's payload. Only the fields of the variant are set;
// the others keep their defaults, so two values are equal exactly when they are the same variant
// with the same payload. Build values with the named constructors below.
struct Problem {
  ProblemCode code = ProblemCode::Ready;

  ConfigError config_error;              // Config ("error")
  DocumentError document_error;          // PassportRejected ("error")
  ProfileNameError profile_name_error{};  // BadProfileName ("error")
  std::string id;                        // ServerNotFound
  std::uint64_t size = 0;                // DayzDownloading
  std::uint64_t have = 0;                // MapCountLow
  std::uint64_t need = 0;                // MapCountLow
  std::string min;                       // LauncherBelowMinimum
  Closed reason = Closed::Restart;       // ServerClosed
  std::optional<std::uint64_t> open_at;  // ServerClosed, Unix seconds
  std::string client;                    // GameVersionMismatch, ServerGameUpdating
  std::string server;                    // GameVersionMismatch, ServerGameUpdating
  std::uint32_t count = 0;               // the count variants
  std::uint32_t after_secs = 0;          // GameExitedEarly
  std::optional<CrashCause> cause;       // GameCrashed
  Action action = Action::Launch;        // ActionFailed
  std::string detail;                    // ActionFailed
  // ActionFailed, only when the failure is a write (or a move aside) in the launcher's data
  // folder, which the player can end there: that folder, and why it refused.
  std::optional<std::string> folder;
  std::optional<FolderFault> folder_fault;

  // A variant without payload (STEAM_NOT_FOUND, READY, ...).
  static Problem of(ProblemCode code) {
    Problem p;
    p.code = code;
    return p;
  }
  // One of the seven count variants (MODS_MISSING ... SERVER_REJECTED_UPDATE).
  static Problem with_count(ProblemCode code, std::uint32_t count) {
    Problem p = of(code);
    p.count = count;
    return p;
  }
  static Problem config(ConfigError error) {
    Problem p = of(ProblemCode::Config);
    p.config_error = std::move(error);
    return p;
  }
  static Problem server_not_found(std::string id) {
    Problem p = of(ProblemCode::ServerNotFound);
    p.id = std::move(id);
    return p;
  }
  static Problem dayz_downloading(std::uint64_t size) {
    Problem p = of(ProblemCode::DayzDownloading);
    p.size = size;
    return p;
  }
  static Problem map_count_low(std::uint64_t have, std::uint64_t need) {
    Problem p = of(ProblemCode::MapCountLow);
    p.have = have;
    p.need = need;
    return p;
  }
  static Problem passport_rejected(DocumentError error) {
    Problem p = of(ProblemCode::PassportRejected);
    p.document_error = std::move(error);
    return p;
  }
  static Problem launcher_below_minimum(std::string min) {
    Problem p = of(ProblemCode::LauncherBelowMinimum);
    p.min = std::move(min);
    return p;
  }
  static Problem server_closed(Closed reason, std::optional<std::uint64_t> open_at) {
    Problem p = of(ProblemCode::ServerClosed);
    p.reason = reason;
    p.open_at = open_at;
    return p;
  }
  static Problem game_version_mismatch(std::string client, std::string server) {
    return versions(ProblemCode::GameVersionMismatch, std::move(client), std::move(server));
  }
  static Problem server_game_updating(std::string client, std::string server) {
    return versions(ProblemCode::ServerGameUpdating, std::move(client), std::move(server));
  }
  static Problem game_exited_early(std::uint32_t after_secs) {
    Problem p = of(ProblemCode::GameExitedEarly);
    p.after_secs = after_secs;
    return p;
  }
  static Problem game_crashed(std::optional<CrashCause> cause) {
    Problem p = of(ProblemCode::GameCrashed);
    p.cause = cause;
    return p;
  }
  static Problem bad_profile_name(ProfileNameError error) {
    Problem p = of(ProblemCode::BadProfileName);
    p.profile_name_error = error;
    return p;
  }
  // ACTION_FAILED with the detail taken over.
  static Problem action_failed(Action action, std::string detail) {
    Problem p = of(ProblemCode::ActionFailed);
    p.action = action;
    p.detail = std::move(detail);
    return p;
  }
  // ACTION_FAILED with a copy of the detail.
  static Problem action_failed_str(Action action, std::string_view detail) {
    return action_failed(action, std::string(detail));
  }
  // ACTION_FAILED whose detail is the error's display text: its `text()`, its `text` member, or
  // what `to_string` gives for it.
  template <class E>
  static Problem action_failed_display(Action action, E&& error) {
    return action_failed(action, display_text(error));
  }

  friend bool operator==(const Problem&, const Problem&) = default;

 private:
  static Problem versions(ProblemCode code, std::string client, std::string server) {
    Problem p = of(code);
    p.client = std::move(client);
    p.server = std::move(server);
    return p;
  }
  template <class E>
  static std::string display_text(const E& e) {
    if constexpr (std::is_convertible_v<const E&, std::string_view>) {
      return std::string(std::string_view(e));
    } else if constexpr (requires { e.text(); }) {
      return std::string(e.text());
    } else if constexpr (requires { e.text; }) {
      return std::string(e.text);
    } else {
      using std::to_string;
      return std::string(to_string(e));
    }
  }
};

// "code" first, then the variant's payload keys in their order.
void write_members(json::Members& m, const Problem& p);

// The compact text, {"code":"ACTION_FAILED","action":"OPEN_CONFIG","detail":"timed out"}.
std::string serialize(const Problem& p);
// The value of a command rejection: keys ordered by their bytes.
nlohmann::json to_value(const Problem& p);
// The log form: ActionFailed { action: OpenConfig, detail: "timed out" }.
std::string debug_text(const Problem& p);
// The log line of a failed action: "OpenConfig failed: timed out".
std::string action_failed_line(Action action, std::string_view detail);

}  // namespace kelo
