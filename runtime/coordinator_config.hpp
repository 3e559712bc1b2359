// The coordinator's fixed configuration: the addresses and keys of the community's hosts and
// the 31 named durations every loop, watch and retry works with.
#pragma once

#include <array>
#include <cstdint>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

using Seconds = std::chrono::nanoseconds;  // durations of the timing table, fractions allowed

struct TimingConfig {
  Seconds tick_every = std::chrono::seconds(3);
  Seconds tick_every_resting = std::chrono::seconds(10);
  Seconds servers_every = std::chrono::seconds(20);
  Seconds steam_every = std::chrono::seconds(30);
  Seconds launch_wait = std::chrono::seconds(45);
  Seconds launch_grace = std::chrono::seconds(60);
  Seconds passport_every = std::chrono::seconds(300);
  Seconds passport_soon = std::chrono::seconds(60);
  Seconds passport_retry = std::chrono::seconds(30);
  Seconds steam_close_wait = std::chrono::seconds(30);
  Seconds restart_settle = std::chrono::seconds(15);
  Seconds restart_cooldown = std::chrono::seconds(600);
  Seconds catalog_every = std::chrono::seconds(3600);
  Seconds catalog_retry = std::chrono::seconds(300);
  Seconds server_check_every = std::chrono::seconds(60);
  Seconds server_check_retry = std::chrono::seconds(30);
  Seconds update_every = std::chrono::seconds(21600);
  Seconds update_retry = std::chrono::seconds(1800);
  Seconds news_every = std::chrono::seconds(1800);
  Seconds news_min_gap = std::chrono::seconds(15);
  Seconds weather_every = std::chrono::seconds(60);
  Seconds admission_every = std::chrono::seconds(30);
  Seconds admission_every_closed = std::chrono::seconds(10);
  Seconds mods_watch_every = std::chrono::seconds(1);
  Seconds mods_watch_limit = std::chrono::seconds(900);
  Seconds mods_ask_backoff = std::chrono::seconds(60);
  Seconds signin_wait = std::chrono::seconds(600);
  Seconds account_every = std::chrono::seconds(21600);
  Seconds account_retry = std::chrono::seconds(300);
  Seconds played_every = std::chrono::seconds(60);
  Seconds played_retry = std::chrono::seconds(300);

  // The crash check after the game stops: the first look, the second look that long after the
  // first, and the pace at which a found crash waits for the launch outcome to settle. Kept out
  // of the numbered slots; reachable by name like them.
  Seconds crash_first_look = std::chrono::seconds(5);
  Seconds crash_second_look = std::chrono::seconds(20);
  Seconds crash_settle_every = std::chrono::seconds(2);

  friend bool operator==(const TimingConfig&, const TimingConfig&) = default;
};

inline constexpr std::size_t timing_slot_count = 31;

// The slot names in slot order ("tick_every" is slot 0, "played_retry" slot 30).
const std::array<std::string_view, timing_slot_count>& timing_slot_names();
// The slot (or the named duration beyond the slots) of that name; none for an unknown name.
Seconds* timing_slot(TimingConfig& timing, std::string_view name);
Seconds timing_slot(const TimingConfig& timing, std::size_t index);

// Where and how the self-update is checked.
struct UpdaterConfig {
  std::string manifest_url;
  std::string public_key;
  friend bool operator==(const UpdaterConfig&, const UpdaterConfig&) = default;
};

struct RuntimeConfig {
  std::string version;
  std::string builtin_servers;  // a JSON array text
  std::vector<std::string> catalog_keys;
  std::uint64_t min_catalog_revision = 0;  // catalogs below it are refused
  std::optional<std::string> catalog_url;
  std::optional<std::string> cdn_base;  // kept only in the form "https://.../"
  std::optional<std::string> site_base;
  std::optional<std::string> relay_address;
  TimingConfig timing;
  std::optional<UpdaterConfig> updater;
  friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

// The configuration of this build: version, built-in server list, the hosts' addresses and keys
// as the build settings give them, the default durations.
RuntimeConfig build_runtime_config();

// Trimmed; none when nothing remains.
std::optional<std::string> trimmed_setting(std::string_view text);
// The data host's base: kept only when it starts with "https://" and ends with "/".
std::optional<std::string> cdn_base_setting(std::string_view text);
// The site's base address, as the sign-in rules accept it (`parse_site_base_url`): an https root
// ending in "/"; none otherwise.
std::optional<std::string> site_base_setting(std::string_view text);

}  // namespace kelo
