#include "core/job_records.hpp"

#include <algorithm>
#include <array>

namespace kelo {
namespace {

struct Names {
  std::string_view code;
  std::string_view debug;
};

constexpr std::array<Names, finding_kind_count> finding_names{{
    {"NO_INTERNET", "NoInternet"},
    {"DNS_FAILS", "DnsFails"},
    {"CDN_UNREACHABLE", "CdnUnreachable"},
    {"STEAM_UNREACHABLE", "SteamUnreachable"},
    {"SERVER_SILENT", "ServerSilent"},
    {"SERVER_CLOSED", "ServerClosed"},
    {"SERVER_NO_ANSWER", "ServerNoAnswer"},
    {"LOSSY", "Lossy"},
    {"HIGH_PING", "HighPing"},
    {"JUMPY", "Jumpy"},
    {"VPN_ROUTE", "VpnRoute"},
    {"VPN_UP", "VpnUp"},
    {"VPN_ON", "VpnOn"},
    {"CLOCK_OFF", "ClockOff"},
    {"BATTLEYE_SERVICE", "BattleyeService"},
    {"FOREIGN_DLLS", "ForeignDlls"},
    {"DISK_LOW", "DiskLow"},
    {"MEMORY_LOW", "MemoryLow"},
    {"PAGE_FILE_OFF", "PageFileOff"},
    {"DOCUMENTS_IN_CLOUD", "DocumentsInCloud"},
    {"GAME_STUCK", "GameStuck"},
    {"FIREWALL_BLOCKS", "FirewallBlocks"},
    {"DEFENDER_THREAT", "DefenderThreat"},
    {"FOLDER_ACCESS_BLOCKED", "FolderAccessBlocked"},
    {"MOD_DAMAGED", "ModDamaged"},
    {"PROXY_ON", "ProxyOn"},
    {"HOSTS_OVERRIDE", "HostsOverride"},
    {"LOSS_FROM", "LossFrom"},
}};

constexpr std::array<Names, 6> workshop_names{{
    {"UNSUPPORTED", "Unsupported"},
    {"STEAM_UNAVAILABLE", "SteamUnavailable"},
    {"SIGNED_OUT", "SignedOut"},
    {"ITEM_FAILED", "ItemFailed"},
    {"STALLED", "Stalled"},
    {"HELPER_FAILED", "HelperFailed"},
}};

constexpr std::array<Names, 6> mod_fault_names{{
    {"NO_FOLDER", "NoFolder"},
    {"NO_ADDONS", "NoAddons"},
    {"UNSIGNED", "Unsigned"},
    {"DAMAGED", "Damaged"},
    {"SMALLER", "Smaller"},
    {"UNREADABLE", "Unreadable"},
}};

}  // namespace

std::span<const std::string_view> enum_names(json::Tag<CheckupPhase>) {
  static constexpr std::string_view n[] = {"RUNNING", "DONE"};
  return n;
}
std::span<const std::string_view> enum_names(json::Tag<ServiceState>) {
  static constexpr std::string_view n[] = {"MISSING", "DISABLED", "BROKEN", "STOPPED", "RUNNING"};
  return n;
}
std::span<const std::string_view> enum_names(json::Tag<LossPlace>) {
  static constexpr std::string_view n[] = {"HOME", "PROVIDER", "BEYOND", "SERVER"};
  return n;
}
std::span<const std::string_view> enum_debug_names(json::Tag<ServiceState>) {
  static constexpr std::string_view n[] = {"Missing", "Disabled", "Broken", "Stopped", "Running"};
  return n;
}
std::span<const std::string_view> enum_debug_names(json::Tag<LossPlace>) {
  static constexpr std::string_view n[] = {"Home", "Provider", "Beyond", "Server"};
  return n;
}
std::span<const std::string_view> enum_names(json::Tag<VpnBypassState>) {
  static constexpr std::string_view n[] = {"PAST", "NOT_NEEDED", "BLOCKED", "NO_DIRECT_PATH", "DECLINED", "FAILED"};
  return n;
}
std::span<const std::string_view> enum_names(json::Tag<ItemPhase>) {
  static constexpr std::string_view n[] = {"SUBSCRIBING", "QUEUED", "DOWNLOADING", "INSTALLING", "DONE", "FAILED"};
  return n;
}
std::span<const std::string_view> enum_names(json::Tag<ModCheckPhase>) {
  static constexpr std::string_view n[] = {"CHECKING", "DONE", "REDOWNLOADING"};
  return n;
}

std::string_view finding_kind_text(FindingKind kind) {
  return finding_names.at(static_cast<std::size_t>(kind)).code;
}

ItemPhase item_phase(std::uint32_t bits, std::uint64_t downloaded, std::uint64_t total, bool failed) {
  if (failed) return ItemPhase::Failed;
  if ((bits & 1) == 0) return ItemPhase::Subscribing;
  if ((bits & 16) != 0) return (total > 0 && downloaded >= total) ? ItemPhase::Installing : ItemPhase::Downloading;
  return (bits & 44) == 4 ? ItemPhase::Done : ItemPhase::Queued;
}

ModsJob mods_job_view(bool supported, bool running, std::vector<DownloadProgress> items,
                      std::optional<WorkshopProblem> problem, bool steam_starting) {
  std::stable_sort(items.begin(), items.end(),
                   [](const DownloadProgress& a, const DownloadProgress& b) { return a.id < b.id; });
  if (steam_starting) problem.reset();
  return {supported, running, std::move(items), std::move(problem), steam_starting};
}

void write_members(json::Members& m, const Finding& f) {
  const Names& n = finding_names.at(static_cast<std::size_t>(f.kind));
  m.tag("kind", n.code, n.debug);
  switch (f.kind) {
    case FindingKind::Lossy: m("lost", f.lost)("sent", f.sent); return;
    case FindingKind::HighPing: m("ms", f.ms); return;
    case FindingKind::Jumpy: m("spread_ms", f.spread_ms); return;
    case FindingKind::VpnRoute:
    case FindingKind::VpnUp:
    case FindingKind::VpnOn:
    case FindingKind::ForeignDlls:
    case FindingKind::FirewallBlocks:
    case FindingKind::DefenderThreat:
    case FindingKind::FolderAccessBlocked:
    case FindingKind::HostsOverride: m("names", f.names); return;
    case FindingKind::ClockOff: m("seconds", f.seconds); return;
    case FindingKind::BattleyeService: m("state", f.state); return;
    case FindingKind::DiskLow: m("free", f.free); return;
    case FindingKind::MemoryLow: m("bytes", f.bytes); return;
    case FindingKind::ModDamaged: m("id", f.id)("name", f.name); return;
    case FindingKind::LossFrom: m("hop", f.hop)("place", f.place); return;
    default: return;
  }
}

void write_members(json::Members& m, const LinkStats& s) {
  m("sent", s.sent)("lost", s.lost)("ping_ms", s.ping_ms)("spread_ms", s.spread_ms);
}

void write_members(json::Members& m, const CheckupReport& r) {
  m("phase", r.phase)("server_id", r.server_id)("findings", r.findings)("link", r.link);
  m("vpn_checked", r.vpn_checked)("at", r.at);
}

void write_members(json::Members& m, const LinkSummary& s) {
  m("from", s.from)("to", s.to)("stalls", s.stalls)("longest_stall", s.longest_stall)("rx_bad", s.rx_bad);
  m("weakest_signal", s.weakest_signal)("gaps", s.gaps)("switches", s.switches);
}

void write_members(json::Members& m, const DownloadProgress& p) {
  m("id", p.id)("phase", p.phase)("downloaded", p.downloaded)("total", p.total);
}

void write_members(json::Members& m, const ModsJob& j) {
  m("supported", j.supported)("running", j.running)("items", j.items)("problem", j.problem);
  m("steam_starting", j.steam_starting);
}

void write_members(json::Members& m, const ModCheck& c) { m("id", c.id)("phase", c.phase)("faults", c.faults); }

namespace workshop {
void write_members(json::Members& m, const WorkshopProblem& p) {
  const Names& n = workshop_names.at(p.index());
  m.tag("kind", n.code, n.debug);
  if (const auto* item = std::get_if<ItemFailed>(&p)) m("id", item->id)("result", item->result);
}
}  // namespace workshop

namespace mod_fault {
void write_members(json::Members& m, const ModFault& f) {
  const Names& n = mod_fault_names.at(f.index());
  m.tag("kind", n.code, n.debug);
  if (const auto* u = std::get_if<Unsigned>(&f)) m("count", u->count);
  if (const auto* d = std::get_if<Damaged>(&f)) m("names", d->names);
  if (const auto* s = std::get_if<Smaller>(&f)) m("missing", s->missing);
}
}  // namespace mod_fault

}  // namespace kelo
