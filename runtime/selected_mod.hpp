// Which of the chosen server's mods a command may act on, and what a player's request to
// download mods may ask Steam for. Called on the strand that owns the state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/mods_request.hpp"
#include "core/problem.hpp"
#include "core/readiness_record.hpp"
#include "runtime/coordinator_state.hpp"

namespace kelo {

class RuntimeContext;

struct SelectedMod {
  std::string server_id;
  ModState state = ModState::Unknown;
  std::optional<std::string> local;
  friend bool operator==(const SelectedMod&, const SelectedMod&) = default;
};

// The mod `mod_id` of the chosen server's readiness record; otherwise ACTION_FAILED for
// `action` with "no server selected" or "not a mod of the selected server" (and its log line).
tl::expected<SelectedMod, Problem> selected_server_mod(const RuntimeContext& context, const CoordinatorState& state,
                                                       std::string_view mod_id, Action action);

struct ModsToFetch {
  std::string server_id;
  ModSet mods;
  friend bool operator==(const ModsToFetch&, const ModsToFetch&) = default;
};

// The preconditions of a download request, in order: the download is available here, the game
// does not run, no launch is watched, a server is chosen, and its verdict wants mods.
tl::expected<ModsToFetch, Problem> download_mods_step(const RuntimeContext& context, const CoordinatorState& state);

}  // namespace kelo
