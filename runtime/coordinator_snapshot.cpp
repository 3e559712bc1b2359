/*
 * Derives the page's snapshot, and the addresses of the chosen server's documents, from the
 * coordinator's state without changing that state. `build_snapshot` copies or computes what needs
 * no wall clock; `complete_snapshot` must run after it on the same snapshot, because it replaces
 * the server id and clears mods job details that belong to another server. The weather target has
 * a second use there: comparing it with the target stored beside the weather shows whether that
 * data still fits the current choice.
 */
#include "runtime/coordinator_snapshot.hpp"

#include "core/mods_wanted.hpp"
#include "core/played_staff.hpp"
#include "core/version.hpp"
#include "core/world_status.hpp"
#include "core/admission.hpp"

namespace kelo {

namespace {

// Subtracts the smaller from the larger, as unsigned values would wrap below zero. An observation
// stamped 30 s ahead of the clock therefore counts the same as one 30 s old.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

ServerEntry server_entry(const KnownServer& server, const CoordinatorState& state,
                         const std::optional<std::string>& relay_address) {
  ServerEntry entry;
  entry.id = server.id;
  entry.name = server.name;
  // The relay replaces only the host; the port stays the server's own. Without a relay address the
  // setting has no effect, which also guards the dereference below.
  const bool relayed = state.settings.ru_relay && relay_address;
  entry.address = server_address(relayed ? *relay_address : server.host, server.port);
  // A server with no live entry keeps the default `checked`, so the page can tell it from one that
  // was looked at.
  if (auto it = state.live_servers.find(server.id); it != state.live_servers.end()) {
    entry.checked = true;
    entry.live = it->second;
  }
  entry.has_passport = server.passport_url.has_value();
  return entry;
}

}  // namespace

bool steam_starting_for_mods(const CoordinatorState& state, std::chrono::nanoseconds since_start) {
  // A verdict about another server says nothing about this job. The checks also guard the
  // dereferences of `job_server` and `readiness` further down.
  if (!state.mods.job_server || !state.readiness || state.readiness->server_id != *state.mods.job_server) return false;
  const Readiness& verdict = *state.readiness;
  const std::optional<ModSet> auto_set = auto_download_set(verdict, state.settings);
  CoverMode mode = CoverMode::Off;
  // An exact set of mods takes precedence. The wider Window mode is tried only without one, and
  // only when the passport is accepted and the mod list is complete.
  if (auto_set) {
    mode = CoverMode::AutoSet;
  } else if (state.settings.auto_download_mods &&
             (verdict.state == ReadinessState::SteamLoginRequired || verdict.state == ReadinessState::DayzUpdateRequired) &&
             verdict.passport.kind == PassportStateKind::Accepted && !verdict.mods_incomplete) {
    // Steam is not ready for the game at all: a recent transient answer still counts.
    mode = CoverMode::Window;
  }
  // In the Off and Window modes `auto_set` is empty, so the request is judged without a set to
  // compare.
  return state.mods.request.covers(*state.mods.job_server, mode, auto_set, since_start);
}

// Each enum becomes two flags that are never both true; both are false for its other values.
// `checking` is a field of its own and can stand beside an earlier result.
void show_update_phase(LauncherStatus& launcher, const UpdatePhase& phase) {
  launcher.checked = phase.check == UpdateCheck::Checked;
  launcher.check_failed = phase.check == UpdateCheck::Failed;
  launcher.checking = phase.checking;
  launcher.installing = phase.install == UpdateInstall::Installing;
  launcher.install_failed = phase.install == UpdateInstall::Failed;
}

Snapshot build_snapshot(const CoordinatorState& state, const std::optional<std::string>& relay_address,
                        std::chrono::nanoseconds since_start) {
  Snapshot s;
  // Copied as it stands: advancing the number is left to the caller.
  s.seq = state.seq;
  auto& l = s.launcher;
  l.version = state.version;
  l.diagnostics = false;
  l.self_update = state.self_update;
  l.update = state.update.available;
  show_update_phase(l, state.update.phase);
  l.checked_at = state.update.checked_at;
  l.required = launcher_below_minimum(state.version, state.catalog.min_version);
  l.ru_relay_available = relay_address.has_value();
  l.battleye_relay_supported = false;
  l.battleye_relay_active = state.battleye_relay_active;
  l.battleye_relay_managed = state.battleye_relay_managed;
  l.vpn_bypass_supported = false;
  l.vpn_bypass = state.vpn_bypass;

  s.settings = state.settings;
  // Fills the gap in the snapshot's copy only; the stored settings keep their empty name.
  if (!s.settings.profile_name) s.settings.profile_name = state.listed_profile_name;
  s.config_error = state.config_error;
  s.catalog_problem = state.catalog.problem;
  s.catalog_outdated = state.catalog.outdated;
  s.catalog_newer_format = state.catalog.newer_format;
  s.servers.reserve(state.servers.size());
  for (const auto& server : state.servers) s.servers.push_back(server_entry(server, state, relay_address));
  s.readiness = state.readiness;
  s.launch_problem = state.launch_problem;
  s.game_running = state.game_running;
  // The game running is not enough: with the launcher window focused the snapshot is not resting.
  s.resting = state.game_running && !state.window_focused;
  s.launching = launch_under_way(state);
  s.steam_restart_warning = state.restart_policy.warned.has_value() || state.restart_policy.pending.has_value();
  s.steam_restarting = state.steam_restarting;

  std::vector<DownloadProgress> items;
  for (const auto& [id, item] : state.mods.job.items)
    items.push_back({id, item_phase(item.bits, item.downloaded, item.total, item.failed), item.downloaded, item.total});
  // Built for whichever server owns the job; `complete_snapshot` removes the details when that is
  // not the chosen one.
  s.mods_job = mods_job_view(state.mods.available && !state.mods.request.blocked, state.mods.job.running.has_value(),
                             std::move(items), state.mods.job.problem, steam_starting_for_mods(state, since_start));
  s.mod_check = mod_check_view(state);
  s.checkup = state.checkup;
  s.last_link = state.last_link;
  s.steam_account = steam_account_input(state);
  s.sign_in = sign_in_status(state.sign_in);
  s.news = state.news.view();
  return s;
}

std::optional<WeatherTarget> weather_target(const RuntimeConfig& config, const CoordinatorState& state) {
  const auto* server = selected_server(state);
  const auto& base = config.cdn_base;
  if (!server || !base) return std::nullopt;
  // The server's own key wins; the catalog's is used only when the server has none.
  const std::optional<std::string>& key = server->showcase_key ? server->showcase_key : state.catalog.showcase_key;
  if (!key) return std::nullopt;
  auto world = world_json_path(server->id);
  auto status = status_json_path(server->id);
  // Both documents are needed: one missing path means no target at all.
  if (!world || !status) return std::nullopt;
  return WeatherTarget{server->id, *key, *base + *world, *base + *status};
}

// Needs no showcase key, so a server can have an admission target while it has no weather target.
std::optional<AdmissionTarget> admission_target(const RuntimeConfig& config, const CoordinatorState& state) {
  const auto* server = selected_server(state);
  const auto& base = config.cdn_base;
  if (!server || !base) return std::nullopt;
  auto path = admission_json_path(server->id);
  if (!path) return std::nullopt;
  return AdmissionTarget{server->id, *base + *path};
}

std::optional<std::uint64_t> next_restart_if_fresh(const StatusRecord& status, std::uint64_t now) {
  // The limit is inclusive: a status observed at 1000 still counts at 1900 and no longer at 1901.
  if (!status.next_restart_at || distance(status.observed_at, now) > 900) return std::nullopt;
  // The second test matters when the clock runs behind the observation: with now 1500, observed at
  // 2000 and a restart at 1800, the restart is ahead of the clock but already past for the status,
  // so the answer is none.
  if (*status.next_restart_at <= now || *status.next_restart_at <= status.observed_at) return std::nullopt;
  return status.next_restart_at;
}

void complete_snapshot(Snapshot& s, const CoordinatorState& state, const RuntimeConfig& config,
                       const PublishClock& clock) {
  const KnownServer* selected = selected_server(state);
  // Replaces the remembered id with that of the server actually found, or none.
  s.settings.server_id = selected ? std::optional<std::string>(selected->id) : std::nullopt;

  const auto target = weather_target(config, state);
  const auto& weather = state.weather_state;
  // Stored weather can outlast a change of server; without this comparison the previous server's
  // weather and restart would be shown for the new one.
  const bool weather_current = target && weather.target && *target == *weather.target;
  s.weather = std::nullopt;
  if (clock.weather_now && weather_current && weather.observation && weather.observation->weather &&
      distance(weather.observation->observed_at, *clock.weather_now) <= 600)
    s.weather = weather.observation->weather;
  s.next_restart_at = std::nullopt;
  // Uses the status record's own age limit, so a weather observation 700 s old is hidden while a
  // status equally old can still give a restart time.
  if (clock.restart_now && weather_current && weather.status)
    s.next_restart_at = next_restart_if_fresh(*weather.status, *clock.restart_now);

  s.queue = std::nullopt;
  const auto& admission = state.admission_state;
  // Only the server id is compared here. A record 90 s away from the clock still shows its queue,
  // one 91 s away does not.
  if (selected && clock.queue_now && admission.target && admission.target->server_id == selected->id &&
      admission.record && distance(admission.record->observed_at, *clock.queue_now) <= 90)
    s.queue = admission.record->queue;

  const auto& session = state.sign_in;
  const auto& played = state.played_state;
  s.played = std::nullopt;
  // The generation ties the values to the present sign-in: figures fetched under an earlier key
  // stay hidden even though a key exists again.
  if (session.key && played.values && played.values_generation == session.generation && selected)
    s.played = played_for_server(*played.values, selected->id);
  s.staff = std::nullopt;
  if (session.key && state.staff_state.list && state.staff_state.generation == session.generation && selected)
    s.staff = staff_for_server(*state.staff_state.list, selected->id);

  // Two empty sides compare equal, so with no job owner and no chosen server nothing is cleared.
  const bool same_owner = state.mods.job_server == (selected ? std::optional<std::string>(selected->id) : std::nullopt);
  // Only these three fields are reset; the rest of the view, built from whether a job is running
  // at all, stays.
  if (!same_owner) {
    s.mods_job.items.clear();
    s.mods_job.problem = std::nullopt;
    s.mods_job.steam_starting = false;
  }
}

}  // namespace kelo
