// Everything the launcher knows at one moment: the one record owned by the coordinator's
// strand, and the small pure functions over it that publishing, readiness and launch share.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/config_error.hpp"
#include "core/document_error.hpp"
#include "core/feed_records.hpp"
#include "core/job_records.hpp"
#include "core/launch_watch.hpp"
#include "core/live_server.hpp"
#include "core/mods_request.hpp"
#include "core/news_read.hpp"
#include "core/played_staff.hpp"
#include "core/problem.hpp"
#include "core/readiness_record.hpp"
#include "core/server.hpp"
#include "core/settings.hpp"
#include "core/signin_session.hpp"
#include "core/steam_restart.hpp"
#include "core/weather.hpp"
#include "core/workshop_problem.hpp"
#include "platform/dayz_install.hpp"
#include "platform/revisions_file.hpp"
#include "platform/settings_file.hpp"
#include "runtime/admission_state.hpp"
#include "runtime/catalog_state.hpp"
#include "runtime/mods_state.hpp"
#include "runtime/news_state.hpp"
#include "runtime/passport_record.hpp"
#include "runtime/played_state.hpp"
#include "runtime/readiness_memory.hpp"
#include "runtime/update_state.hpp"
#include "runtime/weather_state.hpp"

namespace kelo {

// One server of the coordinator's list; records compare field by field.
using KnownServer = Server;

// The launcher's own dealings with Steam (closed or started by it) and whether it runs.
struct SteamFacts {
  std::uint8_t steam_action = 0;  // 0 none, 1 closed by the launcher, 2 started by it
  bool steam_running = false;
  friend bool operator==(const SteamFacts&, const SteamFacts&) = default;
};

struct CoordinatorState {
  std::uint64_t seq = 0;
  std::string version;
  bool self_update = false;
  UpdateState update;

  Revisions revisions;
  std::optional<std::string> revisions_unavailable;
  std::optional<ConfigError> config_error;
  CatalogState catalog;
  std::vector<KnownServer> servers;
  std::optional<std::string> listed_profile_name;
  Settings settings;
  // "settings.json" was there at start but could not be read, or was unusable and could not be
  // kept: the first save moves it aside rather than replace what it may hold.
  std::optional<SettingsAside> settings_aside;
  std::uint64_t config_generation = 0;
  std::map<std::string, std::optional<LiveServer>> live_servers;  // none: asked, no answer
  std::map<std::string, PassportCheck> passport_checks;  // by server id

  std::optional<LaunchWatch> launch_record;
  std::optional<Problem> launch_problem;
  std::optional<Readiness> readiness;
  SteamRestartPolicy restart_policy;
  SteamFacts steam_state;
  std::optional<SteamAccount> local_steam_account;
  bool game_running = false;
  bool game_state_known = false;  // the process list has been read once
  bool steam_restarting = false;
  bool window_focused = true;

  ModsState mods;
  std::optional<DayzInstall> dayz_install;  // the installation the readiness refresh last found

  std::optional<CheckupReport> checkup;
  std::optional<LinkSummary> last_link;
  std::optional<VpnBypassState> vpn_bypass;  // none: not known yet
  bool battleye_relay_active = false;
  bool battleye_relay_managed = false;

  SignInSession sign_in;
  PlayedState played_state;
  StaffState staff_state;
  NewsState news;
  WeatherState weather_state;
  AdmissionState admission_state;

  std::optional<PassportState> selected_passport;  // kept by the readiness refresh
  ReadinessMemory readiness_memory;
};

// The entry whose id is the chosen server; the first entry when none is chosen or the chosen
// one is not listed; none for an empty list.
const KnownServer* selected_server(const CoordinatorState& state);

// A finished launch's outcome moves into `launch_problem` and the record goes; a launch under
// way is left alone.
void settle_launch_outcome(CoordinatorState& state);

// The mod file check as the page sees it, while it still describes the chosen server's mod.
std::optional<ModCheck> mod_check_view(const CoordinatorState& state);

// The account the page shows, from the sign-in part and the local Steam account: none while
// signed out, the site-confirmed account once the site vouched for one, else the local account
// unconfirmed.
std::optional<SteamAccount> steam_account_input(const CoordinatorState& state);

// True when a verdict prepared with the accepted passport `prepared` for server `id` is out of
// date and must not be acted on: a newer revision was accepted since, or the server's check record
// (made for its current entry) holds a freshly fetched passport, not older than the accepted
// revision, that the next refresh will take.
bool passport_verdict_stale(const CoordinatorState& state, std::string_view id, const PassportState& prepared);

// An update installation runs.
bool installing_update(const CoordinatorState& state);

// A launch is under way while the record exists and is undecided.
bool launch_under_way(const CoordinatorState& state);

bool has_game_process(const std::vector<std::string>& names);
bool has_steam_process(const std::vector<std::string>& names);
bool has_battleye_process(const std::vector<std::string>& names);

// What a failed fetch of a signed document leaves for the log.
struct DocumentProblem {
  // Unkept: fetched and verified, but the data folder did not take it (`error` says why).
  enum class Kind { Document, Text, NewerFormat, PassportNewerFormat, Unkept } kind = Kind::Text;
  DocumentError error;
  std::string name_or_text;
  std::uint64_t schema = 0;
  std::uint64_t revision = 0;
  friend bool operator==(const DocumentProblem&, const DocumentProblem&) = default;
};

std::string log_text(const DocumentProblem& problem);
DocumentProblem document_problem_from_fetch(std::string_view name, const DocumentError& error);

// The browser sign-in's callback carries the state value this attempt expects, exactly once.
bool confirm_state_param(std::string_view query, std::string_view expected);

// The process-wide mark of a running administrator action. Taking it fails while it is held.
bool take_admin_slot();
void release_admin_slot();

}  // namespace kelo
