/*
 * Turns the settings built into the program into one RuntimeConfig, and lets the timing durations
 * be reached by name or by slot number. One table pairs each slot's name with a member pointer;
 * the list of names and both lookups read it, so its row order is the numbering. Text settings
 * pass through small filters that answer none for input they cannot use, which leaves the optional
 * field empty instead of failing the start-up.
 */
#include "runtime/coordinator_config.hpp"

#include "core/minisign.hpp"
#include "core/release.hpp"
#include "core/site_signin.hpp"

#include "core/text.hpp"
#include "product_config.hpp"

namespace kelo {

namespace {

using Slot = Seconds TimingConfig::*;

// The member pointer names a field, not an object, so one constant table serves every
// TimingConfig.
struct SlotInfo {
  std::string_view name;
  Slot slot;
};

// A row's position is its slot number, so a new duration needs a row here and a higher
// `timing_slot_count`. Too many rows do not compile; a missing one does, and leaves an empty name
// and a null member pointer at the end.
const std::array<SlotInfo, timing_slot_count>& slot_table() {
  static const std::array<SlotInfo, timing_slot_count> table{{
      {"tick_every", &TimingConfig::tick_every},
      {"tick_every_resting", &TimingConfig::tick_every_resting},
      {"servers_every", &TimingConfig::servers_every},
      {"steam_every", &TimingConfig::steam_every},
      {"launch_wait", &TimingConfig::launch_wait},
      {"launch_grace", &TimingConfig::launch_grace},
      {"passport_every", &TimingConfig::passport_every},
      {"passport_soon", &TimingConfig::passport_soon},
      {"passport_retry", &TimingConfig::passport_retry},
      {"steam_close_wait", &TimingConfig::steam_close_wait},
      {"restart_settle", &TimingConfig::restart_settle},
      {"restart_cooldown", &TimingConfig::restart_cooldown},
      {"catalog_every", &TimingConfig::catalog_every},
      {"catalog_retry", &TimingConfig::catalog_retry},
      {"server_check_every", &TimingConfig::server_check_every},
      {"server_check_retry", &TimingConfig::server_check_retry},
      {"update_every", &TimingConfig::update_every},
      {"update_retry", &TimingConfig::update_retry},
      {"news_every", &TimingConfig::news_every},
      {"news_min_gap", &TimingConfig::news_min_gap},
      {"weather_every", &TimingConfig::weather_every},
      {"admission_every", &TimingConfig::admission_every},
      {"admission_every_closed", &TimingConfig::admission_every_closed},
      {"mods_watch_every", &TimingConfig::mods_watch_every},
      {"mods_watch_limit", &TimingConfig::mods_watch_limit},
      {"mods_ask_backoff", &TimingConfig::mods_ask_backoff},
      {"signin_wait", &TimingConfig::signin_wait},
      {"account_every", &TimingConfig::account_every},
      {"account_retry", &TimingConfig::account_retry},
      {"played_every", &TimingConfig::played_every},
      {"played_retry", &TimingConfig::played_retry},
  }};
  return table;
}

// Keeps order and duplicates and drops blank pieces: "a; ;b" gives "a" and "b".
std::vector<std::string> split_keys(std::string_view text) {
  std::vector<std::string> keys;
  while (!text.empty()) {
    const auto end = text.find(';');
    if (auto key = trimmed_setting(text.substr(0, end))) keys.push_back(std::move(*key));
    // Leaves before the removal below: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return keys;
}

// Compares plain characters, so the locale plays no part and negative char values need no cast, as
// they would for std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

const std::array<std::string_view, timing_slot_count>& timing_slot_names() {
  // Built once, on the first call; the views point at the table's string literals, which live as
  // long as the program.
  static const std::array<std::string_view, timing_slot_count> names = [] {
    std::array<std::string_view, timing_slot_count> out{};
    for (std::size_t i = 0; i < timing_slot_count; ++i) out[i] = slot_table()[i].name;
    return out;
  }();
  return names;
}

// The pointer leads into the caller's `timing`: writing through it changes that object, and it
// must not outlive it.
Seconds* timing_slot(TimingConfig& timing, std::string_view name) {
  for (const auto& info : slot_table())
    if (info.name == name) return &(timing.*info.slot);
  // These have no slot number: the index lookup and `timing_slot_names` do not reach them.
  static constexpr SlotInfo beyond_slots[] = {
      {"crash_first_look", &TimingConfig::crash_first_look},
      {"crash_second_look", &TimingConfig::crash_second_look},
      {"crash_settle_every", &TimingConfig::crash_settle_every},
  };
  for (const auto& info : beyond_slots)
    if (info.name == name) return &(timing.*info.slot);
  return nullptr;
}

// `at` throws std::out_of_range for an index of 31 or more.
Seconds timing_slot(const TimingConfig& timing, std::size_t index) { return timing.*slot_table().at(index).slot; }

std::optional<std::string> trimmed_setting(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // Tested after trimming, so a setting of spaces alone counts as not set.
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> cdn_base_setting(std::string_view text) {
  auto base = trimmed_setting(text);
  // The trailing slash matters because the target functions append document paths directly to this
  // base.
  if (!base || !base->starts_with("https://") || !base->ends_with("/")) return std::nullopt;
  return base;
}

std::optional<std::string> site_base_setting(std::string_view text) { return parse_site_base_url(text); }

RuntimeConfig build_runtime_config() {
  RuntimeConfig config;
  config.version = std::string(product::version);
  config.builtin_servers = std::string(product::builtin_servers);
  config.catalog_keys = split_keys(product::catalog_keys);
  config.catalog_url = trimmed_setting(product::catalog_url);
  config.cdn_base = cdn_base_setting(product::cdn_base);
  config.site_base = site_base_setting(product::site_base);
  config.relay_address = trimmed_setting(product::relay_address);
  // The updater needs both settings. The parsed forms only decide whether it exists; the config
  // keeps the trimmed texts.
  auto manifest = trimmed_setting(product::update_manifest_url);
  auto key = trimmed_setting(product::update_public_key);
  // A key that cannot verify anything makes no updater: nothing would ever install.
  if (manifest && key && parse_minisign_key(*key) && parse_url(*manifest))
    config.updater = UpdaterConfig{std::move(*manifest), std::move(*key)};
  return config;
}

}  // namespace kelo
