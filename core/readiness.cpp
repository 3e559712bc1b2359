/*
 * Decides whether the player can join a server and, if not, which single obstacle to report.
 * `collect_mod_entries` compares each required mod with what is installed and published and gives
 * it a state through `mod_state`. `decide_readiness` then walks a fixed sequence of checks on the
 * machine, the game and the server, and leaves the mods to `decide_mods` at the end. The first
 * check that fails gives the verdict, and an empty verdict means that nothing stands in the way.
 * The functions work on their arguments alone and read no clock: the current time is passed in.
 */
#include "core/readiness.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/version.hpp"

namespace kelo {
namespace {

NotReady not_ready(ReadinessState state, Problem notice) { return {state, std::move(notice)}; }
NotReady not_ready(ReadinessState state, ProblemCode code) { return {state, Problem::of(code)}; }

// `decide_readiness` calls this only when the kind is not UpToDate, so in practice the final
// return serves Unknown. The switch has no default, which lets a compiler warn when a new kind is
// not handled.
Problem dayz_notice(const DayzState& dayz) {
  switch (dayz.kind) {
    case DayzStateKind::UpdateQueued: return Problem::of(ProblemCode::DayzUpdateQueued);
    case DayzStateKind::Downloading: return Problem::dayz_downloading(dayz.size);
    case DayzStateKind::Applying: return Problem::of(ProblemCode::DayzApplying);
    case DayzStateKind::UpdatePaused: return Problem::of(ProblemCode::DayzUpdatePaused);
    case DayzStateKind::Validating: return Problem::of(ProblemCode::DayzValidating);
    case DayzStateKind::FilesBroken: return Problem::of(ProblemCode::DayzFilesBroken);
    case DayzStateKind::UpToDate:
    case DayzStateKind::Unknown: break;
  }
  return Problem::of(ProblemCode::DayzStateUnknown);
}

// The mod states that stop the player, in the order they are reported: what the player can fix
// (download, update) before what only the server can.
struct ModRule {
  ModState mod;
  ReadinessState state;
  ProblemCode notice;
};
// The array order is the priority, so moving a row changes which notice the player sees. The last
// two rows also change the readiness state, since there the player has to wait for the server.
constexpr std::array<ModRule, 7> mod_rules{{
    {ModState::Missing, ReadinessState::ModsNotReady, ProblemCode::ModsMissing},
    {ModState::Downloading, ReadinessState::ModsNotReady, ProblemCode::ModsDownloading},
    {ModState::UpdatePending, ReadinessState::ModsNotReady, ProblemCode::ModsUpdatePending},
    {ModState::Unknown, ReadinessState::ModsNotReady, ProblemCode::ModsUnknown},
    {ModState::Mismatch, ReadinessState::ModsNotReady, ProblemCode::ModsMismatch},
    {ModState::ServerRejected, ReadinessState::ServerUpdating, ProblemCode::ServerRejectedUpdate},
    {ModState::ServerUpdating, ReadinessState::ServerUpdating, ProblemCode::ServerUpdating},
}};

// Reports one state only, with the number of mods in that state. With 2 mods Missing and 5
// UpdatePending the result is ModsMissing with count 2, and the other 5 come up once those are
// fixed. An empty list, or one with only Ready mods, gives no obstacle.
ReadinessVerdict decide_mods(const std::vector<ModEntry>& mods) {
  for (const auto& rule : mod_rules) {
    const auto n = std::ranges::count(mods, rule.mod, &ModEntry::state);
    if (n == 0) continue;
    // The count is capped at the largest 32-bit value, so the narrowing cannot wrap round to a
    // small number.
    const auto count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(n), std::numeric_limits<std::uint32_t>::max()));
    return not_ready(rule.state, Problem::with_count(rule.notice, count));
  }
  return std::nullopt;
}

}  // namespace

// The order of the checks matters: a running game hides everything else, and faults on the
// player's machine come before faults of the server. Later checks also rely on earlier ones, such
// as `server.live` being dereferenced only after the test that it is there.
ReadinessVerdict decide_readiness(const ReadinessFacts& facts, const ServerFacts& server) {
  using S = ReadinessState;
  using P = ProblemCode;
  if (facts.game_running) return not_ready(S::Running, P::Running);
  if (facts.launching) return not_ready(S::Launching, P::Launching);
  if (facts.launcher_minimum) {
    return not_ready(S::LauncherUpdateRequired, Problem::launcher_below_minimum(*facts.launcher_minimum));
  }
  if (!facts.steam_running) return not_ready(S::SteamNotRunning, P::SteamNotRunning);
  // Only a definite SignedOut stops the player; any other value lets the checks go on.
  if (facts.steam_signed_out == SteamLoginKind::SignedOut) return not_ready(S::SteamLoginRequired, P::SteamSignedOut);
  if (facts.dayz.kind != DayzStateKind::UpToDate) return not_ready(S::DayzUpdateRequired, dayz_notice(facts.dayz));
  if (!facts.battleye_present) return not_ready(S::BattleyeMissing, P::BattleyeMissing);
  // An unknown map count passes, and so does one exactly equal to the required count.
  if (facts.map_count && *facts.map_count < required_map_count) {
    return not_ready(S::SystemSetupRequired, Problem::map_count_low(*facts.map_count, required_map_count));
  }
  if (server.passport.kind == PassportStateKind::Rejected) {
    // A passport of a newer format is not the server's fault: this launcher is too old to read it.
    if (server.passport.error.code == DocumentErrorCode::UnknownSchema) {
      return not_ready(S::LauncherUpdateRequired, P::LauncherUpdateRequired);
    }
    return not_ready(S::PassportInvalid, Problem::passport_rejected(server.passport.error));
  }
  // Tested before `live`, so a server that announces it is closed is reported with its reason and
  // opening time even when there is no live answer from it.
  if (server.admission && server.admission->closed) {
    return not_ready(S::ServerUnavailable, Problem::server_closed(*server.admission->closed, server.admission->open_at));
  }
  if (!server.live) {
    // Only a server that says it admits players can be told apart as unreachable from here.
    if (server.admission && server.unanswered_secs >= 60) return not_ready(S::ServerUnavailable, P::ServerUnreachable);
    return not_ready(S::ServerUnavailable, P::ServerUnavailable);
  }
  const std::string& server_version = server.live->version;
  // With either version unknown or empty there is nothing to compare, and the check is skipped
  // rather than failed.
  if (facts.client_version && !server_version.empty() && !versions_match(*facts.client_version, server_version)) {
    // An installed game newer than the server's means the server has yet to take the update.
    if (compare_versions(*facts.client_version, server_version) == VersionOrder::Newer) {
      return not_ready(S::ServerUpdating, Problem::server_game_updating(*facts.client_version, server_version));
    }
    return not_ready(S::GameVersionMismatch, Problem::game_version_mismatch(*facts.client_version, server_version));
  }
  if (server.mod_list_incomplete) return not_ready(S::ModsNotReady, P::ModListIncomplete);
  if (server.passport_stale) return not_ready(S::ServerUpdating, P::PassportStale);
  return decide_mods(server.mods);
}

// Compares up to three manifests: the installed one, the one the passport requires and the one the
// Workshop offers. If A is installed and B required, a Workshop offering B gives UpdatePending,
// one offering C gives ServerUpdating, and an unknown one gives Mismatch. If the Workshop offers A
// as well, the time since its update decides between ServerUpdating and ServerRejected.
ModState mod_state(const WorkshopItem* item, const std::optional<std::string>& passport_manifest,
                   const WorkshopDetails* details, std::uint64_t now, std::uint64_t grace_secs) {
  // Steam's download folder exists while it fetches the item, also for a first download.
  if (item && item->downloading) return ModState::Downloading;
  if (!item || !item->has_addons) return ModState::Missing;
  const auto& local = item->manifest;
  if (!local) return ModState::Unknown;
  // Missing details and details without a manifest become the same empty value, so the code below
  // tests `workshop` only.
  const std::optional<std::string> none;
  const auto& workshop = details ? details->hcontent_file : none;
  if (passport_manifest) {
    const auto& required = *passport_manifest;
    if (required == *local) return ModState::Ready;
    if (!workshop) return ModState::Mismatch;
    // The Workshop offers what the server requires: Steam has to fetch it.
    if (*workshop == required) return ModState::UpdatePending;
    if (*workshop != *local) return ModState::ServerUpdating;
    // The player has the Workshop's newest and the server requires another: the server has
    // until the grace period after the Workshop's update to follow.
    const auto updated = details->time_updated;
    // `details` cannot be null here, because `workshop` has a value only when it came from there.
    // Without an update time no deadline can be set, so the server is still taken to be updating.
    if (!updated) return ModState::ServerUpdating;
    // The sum stops at the largest value instead of wrapping, as a wrapped deadline would lie in
    // the past and reject at once. Updated at 1000 with a grace of 600, the deadline is 1600: at
    // 1600 the mod is still ServerUpdating, at 1601 ServerRejected.
    const std::uint64_t deadline =
        grace_secs > std::numeric_limits<std::uint64_t>::max() - *updated ? std::numeric_limits<std::uint64_t>::max()
                                                                           : *updated + grace_secs;
    return now > deadline ? ModState::ServerRejected : ModState::ServerUpdating;
  }
  // Without the server's manifest, the newest known version is what the player should have.
  if (item->latest_manifest && *item->latest_manifest != *local) return ModState::UpdatePending;
  // A Workshop manifest that is not known does not hold the player back.
  if (!workshop || *workshop == *local) return ModState::Ready;
  return ModState::UpdatePending;
}

// Gives one entry per element of `mod_set`, in its order and with repeats kept. Installed items
// that the set does not name are ignored.
std::vector<ModEntry> collect_mod_entries(std::span<const ModRef> mod_set, std::span<const WorkshopItem> installed,
                                          const std::map<std::string, WorkshopDetails>& details,
                                          std::uint64_t now, std::uint64_t grace_secs,
                                          const std::map<std::string, std::string>& names) {
  std::vector<ModEntry> entries;
  entries.reserve(mod_set.size());
  for (const auto& mod : mod_set) {
    const auto item_it = std::ranges::find(installed, mod.id, &WorkshopItem::id);
    // Points into `installed`, as `published` points into `details`; neither is changed in the
    // loop, so no item is copied.
    const WorkshopItem* item = item_it == installed.end() ? nullptr : &*item_it;
    const auto details_it = details.find(mod.id);
    const WorkshopDetails* published = details_it == details.end() ? nullptr : &details_it->second;
    ModEntry entry;
    entry.id = mod.id;
    // The installed item's own name wins, then the supplied `names`, and at last the id, so there
    // is something to show for a mod that was never downloaded.
    if (item && item->name) {
      entry.name = *item->name;
    } else if (const auto name = names.find(mod.id); name != names.end()) {
      entry.name = name->second;
    } else {
      entry.name = mod.id;
    }
    entry.state = mod_state(item, mod.manifest, published, now, grace_secs);
    if (item) entry.local = item->manifest;
    entry.server = mod.manifest;
    if (published) entry.workshop = published->hcontent_file;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The strict form wants the same ids in the same order. The loose form lets `a` have extra ids
// before or after `b`, but not on both sides or in between: for `b` = {1, 2}, both {9, 1, 2} and
// {1, 2, 9} match, while {1, 9, 2} does not.
bool mods_list_matches(std::span<const std::string> a, std::span<const std::string> b, bool loose) {
  if (!loose) return std::ranges::equal(a, b);
  // This has to come before `last` and `first`, whose behaviour is undefined for a count larger
  // than the span.
  if (a.size() < b.size()) return false;
  if (b.empty()) return true;
  return std::ranges::equal(a.last(b.size()), b) || std::ranges::equal(a.first(b.size()), b);
}

}  // namespace kelo
