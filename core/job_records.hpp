// What the interface shows of the launcher's checks and background jobs: the connection checkup
// with its findings, the link summary of the last game session, the VPN bypass outcome, the
// Workshop download job and the file check of one mod.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_out.hpp"
#include "core/mod_files.hpp"
#include "core/workshop_problem.hpp"

namespace kelo {

enum class CheckupPhase : std::uint8_t { Running, Done };
enum class ServiceState : std::uint8_t { Missing, Disabled, Broken, Stopped, Running };
enum class LossPlace : std::uint8_t { Home, Provider, Beyond, Server };
enum class VpnBypassState : std::uint8_t { Past, NotNeeded, Blocked, NoDirectPath, Declined, Failed };
enum class ItemPhase : std::uint8_t { Subscribing, Queued, Downloading, Installing, Done, Failed };
enum class ModCheckPhase : std::uint8_t { Checking, Done, Redownloading };

std::span<const std::string_view> enum_names(json::Tag<CheckupPhase>);
std::span<const std::string_view> enum_names(json::Tag<ServiceState>);
std::span<const std::string_view> enum_names(json::Tag<LossPlace>);
std::span<const std::string_view> enum_debug_names(json::Tag<ServiceState>);
std::span<const std::string_view> enum_debug_names(json::Tag<LossPlace>);
std::span<const std::string_view> enum_names(json::Tag<VpnBypassState>);
std::span<const std::string_view> enum_names(json::Tag<ItemPhase>);
std::span<const std::string_view> enum_names(json::Tag<ModCheckPhase>);

// The kinds of finding of the connection and system checkup, in this order.
enum class FindingKind : std::uint8_t {
  NoInternet,
  DnsFails,
  CdnUnreachable,
  SteamUnreachable,
  ServerSilent,
  ServerClosed,
  ServerNoAnswer,
  Lossy,               // lost, sent
  HighPing,            // ms
  Jumpy,               // spread_ms
  VpnRoute,            // names
  VpnUp,               // names
  VpnOn,               // names
  ClockOff,            // seconds
  BattleyeService,     // state
  ForeignDlls,         // names
  DiskLow,             // free
  MemoryLow,           // bytes
  PageFileOff,
  DocumentsInCloud,
  GameStuck,
  FirewallBlocks,      // names
  DefenderThreat,      // names
  FolderAccessBlocked, // names
  ModDamaged,          // id, name
  ProxyOn,
  HostsOverride,       // names
  LossFrom,            // hop, place
};

inline constexpr int finding_kind_count = 28;

// "NO_INTERNET" ... "LOSS_FROM".
std::string_view finding_kind_text(FindingKind kind);

// One problem the checkup found. Only the fields of the kind are set, so two findings are equal
// exactly when they are the same kind with the same payload.
struct Finding {
  FindingKind kind = FindingKind::NoInternet;
  std::uint32_t lost = 0;        // Lossy
  std::uint32_t sent = 0;        // Lossy
  std::uint32_t ms = 0;          // HighPing
  std::uint32_t spread_ms = 0;   // Jumpy
  std::vector<std::string> names;  // the kinds with a name list
  std::int64_t seconds = 0;      // ClockOff: positive when the clock is ahead
  ServiceState state = ServiceState::Missing;  // BattleyeService
  std::uint64_t free = 0;        // DiskLow: bytes free
  std::uint64_t bytes = 0;       // MemoryLow
  std::string id;                // ModDamaged
  std::string name;              // ModDamaged
  std::uint32_t hop = 0;         // LossFrom
  LossPlace place = LossPlace::Home;  // LossFrom

  static Finding of(FindingKind kind) {
    Finding f;
    f.kind = kind;
    return f;
  }
  static Finding lossy(std::uint32_t lost, std::uint32_t sent) {
    Finding f = of(FindingKind::Lossy);
    f.lost = lost;
    f.sent = sent;
    return f;
  }
  static Finding high_ping(std::uint32_t ms) {
    Finding f = of(FindingKind::HighPing);
    f.ms = ms;
    return f;
  }
  static Finding jumpy(std::uint32_t spread_ms) {
    Finding f = of(FindingKind::Jumpy);
    f.spread_ms = spread_ms;
    return f;
  }
  // VpnRoute, VpnUp, VpnOn, ForeignDlls, FirewallBlocks, DefenderThreat, FolderAccessBlocked,
  // HostsOverride.
  static Finding with_names(FindingKind kind, std::vector<std::string> names) {
    Finding f = of(kind);
    f.names = std::move(names);
    return f;
  }
  static Finding clock_off(std::int64_t seconds) {
    Finding f = of(FindingKind::ClockOff);
    f.seconds = seconds;
    return f;
  }
  static Finding battleye_service(ServiceState state) {
    Finding f = of(FindingKind::BattleyeService);
    f.state = state;
    return f;
  }
  static Finding disk_low(std::uint64_t free) {
    Finding f = of(FindingKind::DiskLow);
    f.free = free;
    return f;
  }
  static Finding memory_low(std::uint64_t bytes) {
    Finding f = of(FindingKind::MemoryLow);
    f.bytes = bytes;
    return f;
  }
  static Finding mod_damaged(std::string id, std::string name) {
    Finding f = of(FindingKind::ModDamaged);
    f.id = std::move(id);
    f.name = std::move(name);
    return f;
  }
  static Finding loss_from(std::uint32_t hop, LossPlace place) {
    Finding f = of(FindingKind::LossFrom);
    f.hop = hop;
    f.place = place;
    return f;
  }
  friend bool operator==(const Finding&, const Finding&) = default;
};

struct LinkStats {
  std::uint32_t sent = 0;
  std::uint32_t lost = 0;
  std::optional<std::uint32_t> ping_ms;    // none when no query was answered
  std::optional<std::uint32_t> spread_ms;  // none when not measured
  friend bool operator==(const LinkStats&, const LinkStats&) = default;
};

struct CheckupReport {
  CheckupPhase phase = CheckupPhase::Running;
  std::optional<std::string> server_id;
  std::vector<Finding> findings;  // in the order found
  std::optional<LinkStats> link;
  bool vpn_checked = false;
  std::uint64_t at = 0;  // Unix seconds
  friend bool operator==(const CheckupReport&, const CheckupReport&) = default;
};

struct LinkSummary {
  std::uint64_t from = 0;  // first sample, seconds
  std::uint64_t to = 0;    // last sample, seconds
  std::uint32_t stalls = 0;
  std::uint64_t longest_stall = 0;  // seconds
  std::uint64_t rx_bad = 0;         // packets dropped by the adapter
  std::optional<std::uint8_t> weakest_signal;
  bool gaps = false;
  std::uint32_t switches = 0;
  friend bool operator==(const LinkSummary&, const LinkSummary&) = default;
};

struct DownloadProgress {
  std::string id;
  ItemPhase phase = ItemPhase::Queued;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // 0 while unknown
  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// The phase shown for an item from Steam's state bits (1 subscribed, 4 installed, 8 needs
// update, 16 downloading, 32 download pending) and whether the helper reported it failed.
ItemPhase item_phase(std::uint32_t bits, std::uint64_t downloaded, std::uint64_t total, bool failed);

struct ModsJob {
  bool supported = false;
  bool running = false;
  std::vector<DownloadProgress> items;  // by id, in byte order
  std::optional<WorkshopProblem> problem;
  bool steam_starting = false;  // a Steam restart for mod updates is due
  friend bool operator==(const ModsJob&, const ModsJob&) = default;
};

// Sorts the items by id in byte order ("100" before "20"), and holds the problem back while a
// Steam restart for mod updates is due.
ModsJob mods_job_view(bool supported, bool running, std::vector<DownloadProgress> items,
                      std::optional<WorkshopProblem> problem, bool steam_starting);

struct ModCheck {
  std::string id;
  ModCheckPhase phase = ModCheckPhase::Checking;
  std::vector<ModFault> faults;  // empty when the files are in order
  friend bool operator==(const ModCheck&, const ModCheck&) = default;
};

void write_members(json::Members& m, const Finding& f);
void write_members(json::Members& m, const LinkStats& s);
void write_members(json::Members& m, const CheckupReport& r);
void write_members(json::Members& m, const LinkSummary& s);
void write_members(json::Members& m, const DownloadProgress& p);
void write_members(json::Members& m, const ModsJob& j);
void write_members(json::Members& m, const ModCheck& c);

// The two variant vocabularies are written tagged by "kind"; their writers sit in the namespaces
// of their alternatives, where a call on the variant finds them.
namespace workshop {
void write_members(json::Members& m, const WorkshopProblem& p);
}
namespace mod_fault {
void write_members(json::Members& m, const ModFault& f);
}

}  // namespace kelo
