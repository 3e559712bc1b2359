/*
 * Maps the readiness enums to their text and writes mod entries, passport states and the whole
 * verdict as JSON members. The text lives in tables indexed by an enum's numeric value, so the
 * order of each table is tied to the order of its enum in the header. The writers put a record's
 * fields under fixed keys, and the passport writer picks its fields by kind.
 */
#include "core/readiness_record.hpp"

#include <array>

namespace kelo {
namespace {

// Entry i is the code of the enumerator with value i: `ModsNotReady` is 14 and finds
// "MODS_NOT_READY". A state added in the middle of the enum needs its line at the same place here
// and in `state_names`, or later states take a neighbour's text. An entry left out still compiles
// and leaves an empty string at the end.
constexpr std::array<std::string_view, readiness_state_count> state_codes{
    "BOOTING",
    "CONFIG_ERROR",
    "STEAM_NOT_FOUND",
    "DAYZ_NOT_FOUND",
    "STEAM_NOT_RUNNING",
    "STEAM_LOGIN_REQUIRED",
    "DAYZ_UPDATE_REQUIRED",
    "BATTLEYE_MISSING",
    "SYSTEM_SETUP_REQUIRED",
    "LAUNCHER_UPDATE_REQUIRED",
    "PASSPORT_INVALID",
    "SERVER_UNAVAILABLE",
    "GAME_VERSION_MISMATCH",
    "SERVER_UPDATING",
    "MODS_NOT_READY",
    "LAUNCHING",
    "RUNNING",
    "READY",
};

constexpr std::array<std::string_view, readiness_state_count> state_names{
    "Booting",
    "ConfigError",
    "SteamNotFound",
    "DayzNotFound",
    "SteamNotRunning",
    "SteamLoginRequired",
    "DayzUpdateRequired",
    "BattleyeMissing",
    "SystemSetupRequired",
    "LauncherUpdateRequired",
    "PassportInvalid",
    "ServerUnavailable",
    "GameVersionMismatch",
    "ServerUpdating",
    "ModsNotReady",
    "Launching",
    "Running",
    "Ready",
};

constexpr std::array<std::string_view, mod_state_count> mod_state_codes{
    "READY", "MISSING", "DOWNLOADING", "UPDATE_PENDING", "SERVER_UPDATING", "SERVER_REJECTED", "MISMATCH",
    "UNKNOWN",
};

constexpr std::array<std::string_view, 3> passport_kinds{"ACCEPTED", "NONE", "REJECTED"};
constexpr std::array<std::string_view, 3> passport_kind_names{"Accepted", "None", "Rejected"};

}  // namespace

std::span<const std::string_view> enum_names(json::Tag<ReadinessState>) { return state_codes; }
std::span<const std::string_view> enum_debug_names(json::Tag<ReadinessState>) { return state_names; }
// `at` throws `std::out_of_range` for a value cast from outside the enum instead of reading past
// the table.
std::string_view readiness_state_name(ReadinessState s) {
  return state_names.at(static_cast<std::size_t>(s));
}

std::span<const std::string_view> enum_names(json::Tag<ModState>) { return mod_state_codes; }

std::span<const std::string_view> enum_names(json::Tag<PassportStateKind>) { return passport_kinds; }

// A server that did not answer does not count by itself: with a known client version and no
// `server` the result is false.
bool version_unchecked(const std::optional<std::string>& client_version,
                       const std::optional<LiveServer>& server) {
  return !client_version || (server && server->version.empty());
}

void write_members(json::Members& m, const ModEntry& e) {
  m("id", e.id)("name", e.name)("state", e.state)("local", e.local)("server", e.server);
  m("workshop", e.workshop);
}

void write_members(json::Members& m, const PassportState& p) {
  const auto i = static_cast<std::size_t>(p.kind);
  // The kind is written first, and the switch then adds just the fields that kind sets, so
  // defaults such as revision 0 do not appear for `None` or `Rejected`.
  m.tag("kind", passport_kinds.at(i), passport_kind_names.at(i));
  switch (p.kind) {
    case PassportStateKind::Accepted:
      m("revision", p.revision)("build", p.build)("outdated", p.outdated);
      return;
    case PassportStateKind::Rejected:
      m("error", p.error);
      return;
    case PassportStateKind::None:
      return;
  }
}

void write_members(json::Members& m, const Readiness& r) {
  m("server_id", r.server_id)("state", r.state)("notice", r.notice)("mods", r.mods);
  m("server", r.server)("mods_incomplete", r.mods_incomplete)("client_version", r.client_version);
  m("version_unchecked", r.version_unchecked)("steam_login_unchecked", r.steam_login_unchecked);
  m("passport", r.passport);
}

}  // namespace kelo
