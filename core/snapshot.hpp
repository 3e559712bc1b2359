// The complete state of the launcher as the interface sees it. The coordinator rebuilds it at
// every publication; the page renders nothing else, so its keys, their order and their JSON
// types are the contract between core and page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_error.hpp"
#include "core/document_error.hpp"
#include "core/feed_records.hpp"
#include "core/job_records.hpp"
#include "core/json_out.hpp"
#include "core/live_server.hpp"
#include "core/problem.hpp"
#include "core/readiness_record.hpp"
#include "core/settings.hpp"

namespace kelo {

struct LauncherStatus {
  std::string version;
  bool diagnostics = false;  // always false
  bool self_update = false;  // an updater is configured
  std::optional<std::string> update;  // the version offered by the last good check
  bool checked = false;
  bool check_failed = false;
  bool checking = false;
  std::optional<std::uint64_t> checked_at;  // the last good check, kept across failures
  bool installing = false;
  bool install_failed = false;
  std::optional<std::string> required;  // the catalog's minimum while this version is below it
  bool ru_relay_available = false;
  bool battleye_relay_supported = false;  // always false
  bool battleye_relay_active = false;
  bool battleye_relay_managed = false;
  bool vpn_bypass_supported = false;  // always false
  std::optional<VpnBypassState> vpn_bypass;
  friend bool operator==(const LauncherStatus&, const LauncherStatus&) = default;
};

struct ServerEntry {
  std::string id;
  std::string name;
  std::string address;  // see server_address
  std::optional<LiveServer> live;  // the last answer; none when it has not answered
  bool checked = false;            // it was queried at least once
  bool has_passport = false;
  friend bool operator==(const ServerEntry&, const ServerEntry&) = default;
};

// "host:port", with the host in square brackets when it holds a ":" (an IPv6 address).
std::string server_address(std::string_view host, std::uint16_t port);

struct Snapshot {
  std::uint64_t seq = 0;
  LauncherStatus launcher;
  Settings settings;
  std::optional<ConfigError> config_error;
  std::optional<DocumentError> catalog_problem;
  bool catalog_outdated = false;
  bool catalog_newer_format = false;
  std::vector<ServerEntry> servers;
  std::optional<Readiness> readiness;
  std::optional<Problem> launch_problem;
  bool game_running = false;
  bool resting = false;  // the game runs and the main window is not focused
  bool launching = false;
  bool steam_restart_warning = false;
  bool steam_restarting = false;
  ModsJob mods_job;
  std::optional<ModCheck> mod_check;
  std::optional<CheckupReport> checkup;
  std::optional<LinkSummary> last_link;
  std::optional<SteamAccount> steam_account;
  SignInStatus sign_in;
  NewsView news;
  std::optional<Played> played;
  std::optional<StaffView> staff;
  std::optional<Weather> weather;
  std::optional<std::uint32_t> queue;
  std::optional<std::uint64_t> next_restart_at;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Equal in every key but `seq`: publishing sends a new snapshot only when this is false.
bool same_content(const Snapshot& a, const Snapshot& b);

void write_members(json::Members& m, const LauncherStatus& s);
void write_members(json::Members& m, const ServerEntry& e);
void write_members(json::Members& m, const Snapshot& s);

// The compact text: the "snapshot" event and the answer of get_snapshot.
std::string serialize(const Snapshot& s);
// Appends the indented text (for the diagnostics report), without a final line feed.
void serialize_pretty(const Snapshot& s, std::string& out);

}  // namespace kelo
