/*
 * Compares launcher snapshots and turns them into JSON text. Both serializers hand the Snapshot to
 * the JSON writer, and the write_members overloads supply the keys and their order for it and for
 * its launcher and server records. The comparison and the key lists are written by hand, so a new
 * Snapshot field has to be added to the struct, to same_content and to write_members together.
 */
#include "core/snapshot.hpp"

#include <fmt/format.h>

namespace kelo {

std::string server_address(std::string_view host, std::uint16_t port) {
  // Without brackets the port could not be told from the address: "::1" with port 80 gives
  // "[::1]:80". The host must come bare, since one already in brackets would get a second pair.
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// Unlike the defaulted operator==, this list does not grow with the struct: a field missing here
// could change without the two snapshots counting as different.
bool same_content(const Snapshot& a, const Snapshot& b) {
  // Cheapest differences first; every key but seq.
  return a.game_running == b.game_running &&
         a.resting == b.resting &&
         a.launching == b.launching &&
         a.steam_restart_warning == b.steam_restart_warning &&
         a.steam_restarting == b.steam_restarting &&
         a.catalog_outdated == b.catalog_outdated &&
         a.catalog_newer_format == b.catalog_newer_format &&
         a.queue == b.queue &&
         a.next_restart_at == b.next_restart_at &&
         a.weather == b.weather &&
         a.played == b.played &&
         a.staff == b.staff &&
         a.sign_in == b.sign_in &&
         a.config_error == b.config_error &&
         a.catalog_problem == b.catalog_problem &&
         a.launch_problem == b.launch_problem &&
         a.launcher == b.launcher &&
         a.settings == b.settings &&
         a.mods_job == b.mods_job &&
         a.mod_check == b.mod_check &&
         a.checkup == b.checkup &&
         a.last_link == b.last_link &&
         a.steam_account == b.steam_account &&
         a.readiness == b.readiness &&
         a.servers == b.servers &&
         a.news == b.news;
}

// The keys are texts separate from the field names, so renaming a field leaves the output as it
// was, while moving a call changes the key order.
void write_members(json::Members& m, const LauncherStatus& s) {
  m("version", s.version)("diagnostics", s.diagnostics)("self_update", s.self_update)("update", s.update);
  m("checked", s.checked)("check_failed", s.check_failed)("checking", s.checking)("checked_at", s.checked_at);
  m("installing", s.installing)("install_failed", s.install_failed)("required", s.required);
  m("ru_relay_available", s.ru_relay_available)("battleye_relay_supported", s.battleye_relay_supported);
  m("battleye_relay_active", s.battleye_relay_active)("battleye_relay_managed", s.battleye_relay_managed);
  m("vpn_bypass_supported", s.vpn_bypass_supported)("vpn_bypass", s.vpn_bypass);
}

void write_members(json::Members& m, const ServerEntry& e) {
  m("id", e.id)("name", e.name)("address", e.address)("live", e.live)("checked", e.checked);
  m("has_passport", e.has_passport);
}

// seq is written although same_content ignores it, so two snapshots with the same content can
// still give different texts.
void write_members(json::Members& m, const Snapshot& s) {
  m("seq", s.seq)("launcher", s.launcher)("settings", s.settings)("config_error", s.config_error);
  m("catalog_problem", s.catalog_problem)("catalog_outdated", s.catalog_outdated);
  m("catalog_newer_format", s.catalog_newer_format)("servers", s.servers)("readiness", s.readiness);
  m("launch_problem", s.launch_problem)("game_running", s.game_running)("resting", s.resting);
  m("launching", s.launching)("steam_restart_warning", s.steam_restart_warning);
  m("steam_restarting", s.steam_restarting)("mods_job", s.mods_job)("mod_check", s.mod_check);
  m("checkup", s.checkup)("last_link", s.last_link)("steam_account", s.steam_account)("sign_in", s.sign_in);
  m("news", s.news)("played", s.played)("staff", s.staff)("weather", s.weather)("queue", s.queue);
  m("next_restart_at", s.next_restart_at);
}

std::string serialize(const Snapshot& s) {
  std::string out;
  // Room for 16 KiB up front saves repeated regrowth while the text is appended; a longer text
  // still makes the string grow.
  out.reserve(16 * 1024);
  json::append_compact(out, s);
  return out;
}

void serialize_pretty(const Snapshot& s, std::string& out) { json::append_pretty(out, s); }

}  // namespace kelo
