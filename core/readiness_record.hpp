// The readiness verdict for one server as the interface shows it: the state, the one notice
// that explains it, the server's mods with their states and the state of its passport.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document_error.hpp"
#include "core/json_out.hpp"
#include "core/live_server.hpp"
#include "core/problem.hpp"

namespace kelo {

enum class ReadinessState : std::uint8_t {
  Booting,
  ConfigError,
  SteamNotFound,
  DayzNotFound,
  SteamNotRunning,
  SteamLoginRequired,
  DayzUpdateRequired,
  BattleyeMissing,
  SystemSetupRequired,
  LauncherUpdateRequired,
  PassportInvalid,
  ServerUnavailable,
  GameVersionMismatch,
  ServerUpdating,
  ModsNotReady,
  Launching,
  Running,
  Ready,
};

inline constexpr int readiness_state_count = 18;

// "MODS_NOT_READY"
std::span<const std::string_view> enum_names(json::Tag<ReadinessState>);
// "ModsNotReady": the name in the line "readiness {}: {}, notice {}".
std::span<const std::string_view> enum_debug_names(json::Tag<ReadinessState>);
std::string_view readiness_state_name(ReadinessState s);

enum class ModState : std::uint8_t {
  Ready,
  Missing,
  Downloading,
  UpdatePending,
  ServerUpdating,
  ServerRejected,
  Mismatch,
  Unknown,
};

inline constexpr int mod_state_count = 8;

std::span<const std::string_view> enum_names(json::Tag<ModState>);

struct ModEntry {
  std::string id;  // Workshop id, compared byte for byte
  std::string name;
  ModState state = ModState::Unknown;
  std::optional<std::string> local;     // the installed version
  std::optional<std::string> server;    // the version the passport names
  std::optional<std::string> workshop;  // the version the Workshop publishes
  friend bool operator==(const ModEntry&, const ModEntry&) = default;
};

enum class PassportStateKind : std::uint8_t { Accepted, None, Rejected };

std::span<const std::string_view> enum_names(json::Tag<PassportStateKind>);

// The passport of a server: accepted (with its revision and build), none, or rejected (with
// why). Only the fields of the kind are set.
struct PassportState {
  PassportStateKind kind = PassportStateKind::None;
  std::uint64_t revision = 0;  // Accepted
  std::string build;           // Accepted
  bool outdated = false;       // Accepted: not yet checked online
  DocumentError error;         // Rejected

  static PassportState none() { return {}; }
  static PassportState accepted(std::uint64_t revision, std::string build, bool outdated) {
    return {PassportStateKind::Accepted, revision, std::move(build), outdated, {}};
  }
  static PassportState rejected(DocumentError error) {
    return {PassportStateKind::Rejected, 0, {}, false, std::move(error)};
  }
  friend bool operator==(const PassportState&, const PassportState&) = default;
};

struct Readiness {
  std::string server_id;
  ReadinessState state = ReadinessState::Booting;
  Problem notice;  // READY for a ready server
  std::vector<ModEntry> mods;
  std::optional<LiveServer> server;  // the answer this verdict used
  bool mods_incomplete = false;
  std::optional<std::string> client_version;
  bool version_unchecked = false;
  bool steam_login_unchecked = false;
  PassportState passport;
  friend bool operator==(const Readiness&, const Readiness&) = default;
};

// The versions were not compared: the installed version is unknown, or the server answered
// without a version.
bool version_unchecked(const std::optional<std::string>& client_version,
                       const std::optional<LiveServer>& server);

void write_members(json::Members& m, const ModEntry& e);
void write_members(json::Members& m, const PassportState& p);
void write_members(json::Members& m, const Readiness& r);

}  // namespace kelo
