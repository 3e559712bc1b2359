#include "runtime/selected_mod.hpp"

#include <algorithm>

#include "runtime/runtime_context.hpp"

namespace kelo {

namespace {

// Every mod of the verdict that Steam should fetch; none when the verdict cannot tell yet.
std::optional<ModSet> wanted_mods(const Readiness& verdict) {
  using R = ReadinessState;
  if (verdict.mods_incomplete) return std::nullopt;
  switch (verdict.state) {
    case R::Booting: case R::ConfigError: case R::SteamNotFound: case R::DayzNotFound:
    case R::SteamNotRunning: case R::SteamLoginRequired: case R::DayzUpdateRequired:
    case R::LauncherUpdateRequired: case R::Launching: case R::Running:
      return std::nullopt;
    default:
      break;
  }
  ModSet set;
  for (const auto& mod : verdict.mods) {
    switch (mod.state) {
      case ModState::Missing: case ModState::Downloading: case ModState::UpdatePending:
      case ModState::Mismatch: case ModState::Unknown:
        set.push_back(ModRef{mod.id, mod.server});
        break;
      default:
        break;
    }
  }
  if (set.empty()) return std::nullopt;
  return sorted_mod_set(std::move(set));
}

}  // namespace

tl::expected<SelectedMod, Problem> selected_server_mod(const RuntimeContext& context, const CoordinatorState& state,
                                                       std::string_view mod_id, Action action) {
  const KnownServer* server = selected_server(state);
  if (!server) return tl::unexpected(context.action_failed_str(action, "no server selected"));
  if (state.readiness && state.readiness->server_id == server->id) {
    const auto& mods = state.readiness->mods;
    const auto entry = std::find_if(mods.begin(), mods.end(), [&](const ModEntry& m) { return m.id == mod_id; });
    if (entry != mods.end()) return SelectedMod{server->id, entry->state, entry->local};
  }
  return tl::unexpected(context.action_failed_str(action, "not a mod of the selected server"));
}

tl::expected<ModsToFetch, Problem> download_mods_step(const RuntimeContext& context, const CoordinatorState& state) {
  if (!state.mods.available || state.mods.request.blocked)
    return tl::unexpected(context.action_failed_str(Action::DownloadMods, "not available here"));
  if (state.game_running || state.launch_record) return tl::unexpected(Problem::of(ProblemCode::Running));
  const KnownServer* server = selected_server(state);
  if (!server) return tl::unexpected(context.action_failed_str(Action::DownloadMods, "nothing to download"));
  if (state.readiness && state.readiness->server_id == server->id) {
    if (auto set = wanted_mods(*state.readiness)) return ModsToFetch{server->id, std::move(*set)};
  }
  return tl::unexpected(context.action_failed_str(Action::DownloadMods, "nothing to download"));
}

}  // namespace kelo
