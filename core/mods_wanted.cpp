/*
 * Derives sets of mods to fetch from a readiness verdict. Each function filters the verdict's mods
 * by state, turns the entries into ModRefs and passes them through set_of, so a result is either
 * absent or sorted and not empty. auto_download_set starts from mods_to_download and narrows it by
 * settings, passport and manifest mismatches.
 */
#include "core/mods_wanted.hpp"

#include <algorithm>

namespace kelo {

namespace {

std::optional<ModSet> set_of(ModSet mods) {
  if (mods.empty()) return std::nullopt;
  return sorted_mod_set(std::move(mods));
}

// States in which the mods are not the next thing to fix.
bool blocks_downloads(ReadinessState s) {
  switch (s) {
    case ReadinessState::Booting:
    case ReadinessState::ConfigError:
    case ReadinessState::SteamNotFound:
    case ReadinessState::DayzNotFound:
    case ReadinessState::SteamNotRunning:
    case ReadinessState::SteamLoginRequired:
    case ReadinessState::DayzUpdateRequired:
    case ReadinessState::LauncherUpdateRequired:
    case ReadinessState::Launching:
    case ReadinessState::Running: return true;
    default: return false;
  }
}

bool wants_download(ModState s) {
  switch (s) {
    case ModState::Missing:
    case ModState::Downloading:
    case ModState::UpdatePending:
    // A mismatched mod is still part of what the player can ask for; auto_download_set takes it
    // out again.
    case ModState::Mismatch:
    case ModState::Unknown: return true;
    default: return false;
  }
}

}  // namespace

ModRef mod_ref_of(const ModEntry& entry) {
  return {entry.id, entry.server ? entry.server : entry.workshop};
}

std::optional<ModSet> pending_mod_updates(const Readiness& verdict) {
  // Only the notice is consulted here, not mods_incomplete or the readiness state, unlike in
  // mods_to_download.
  if (verdict.notice.code != ProblemCode::ModsUpdatePending) return std::nullopt;
  ModSet mods;
  for (const ModEntry& e : verdict.mods) {
    if (e.state == ModState::UpdatePending) mods.push_back(mod_ref_of(e));
  }
  return set_of(std::move(mods));
}

std::optional<ModSet> mods_to_download(const Readiness& verdict) {
  // An incomplete mod list gives no set at all rather than a partial one.
  if (verdict.mods_incomplete || blocks_downloads(verdict.state)) return std::nullopt;
  ModSet mods;
  for (const ModEntry& e : verdict.mods) {
    if (wants_download(e.state)) mods.push_back(mod_ref_of(e));
  }
  return set_of(std::move(mods));
}

std::optional<ModSet> auto_download_set(const Readiness& verdict, const Settings& settings) {
  if (!settings.auto_download_mods) return std::nullopt;
  if (verdict.passport.kind != PassportStateKind::Accepted) return std::nullopt;
  const auto has_state = [&](ModState s) {
    return std::any_of(verdict.mods.begin(), verdict.mods.end(), [&](const ModEntry& e) { return e.state == s; });
  };
  // Without consent a single missing mod holds back the whole set, including updates of mods the
  // player already has.
  if (!settings.mods_consent && has_state(ModState::Missing)) return std::nullopt;
  auto wanted = mods_to_download(verdict);
  if (!wanted) return std::nullopt;
  // A mod the server's manifest does not match is not fetched behind the player's back.
  std::erase_if(*wanted, [&](const ModRef& m) {
    return std::any_of(verdict.mods.begin(), verdict.mods.end(),
                       [&](const ModEntry& e) { return e.state == ModState::Mismatch && e.id == m.id; });
  });
  // Checked again because the erase can empty the set, and callers are to see absence instead of
  // an empty set. Erasing keeps the order, so no new sort is needed.
  if (wanted->empty()) return std::nullopt;
  return wanted;
}

}  // namespace kelo
