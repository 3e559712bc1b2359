// The commands that act on the Steam client.
#include <fmt/format.h>

#include "core/steam_restart.hpp"
#include "runtime/command_table.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/mods_job.hpp"
#include "runtime/selected_mod.hpp"
#include "runtime/steam_control.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

bool valid_workshop_id(std::string_view id) {
  if (id.empty() || id.size() > 20) return false;
  for (char ch : id)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// Takes the `steam_start` turn, which `open_steam_url` also takes, and keeps it until the
// coroutine ends, so a start and a link never reach Steam at the same time.
CommandTask start_steam_command(CoordinatorRef c) {
  // Looked at before queueing; `steam_for_action` looks again once the turn is held, since a
  // removal may have begun during the wait.
  if (auto refused = refused_during_removal(*c, Action::StartSteam)) co_return tl::unexpected(std::move(*refused));
  auto lock = c->locks.steam_start.lock();
  async::AsyncLock::Guard guard = co_await std::move(lock);
  auto find = steam_for_action(c, Action::StartSteam);
  auto install = co_await std::move(find);
  if (!install) co_return tl::unexpected(install.error());
  auto run = run_user_action_step(c->step_runner(), policy::USER_ACTION, "start Steam",
                                  step::start_steam_client(std::move(*install)));
  auto started = co_await std::move(run);
  // Steam was asked to start either way: its sign-in state is the launcher's doing from now on.
  auto mark = update_steam_state(c, SteamChange::mark_steam_started);
  co_await std::move(mark);
  if (started.end != RunEnd::Done)
    co_return tl::unexpected(
        c->action_failed(Action::StartSteam, started.end == RunEnd::Failed ? started.error : "timed out"));
  c->log("started Steam");
  c->wake(LoopId::Tick);
  co_return null_answer();
}

// Queues for the `game` turn, not `steam_start`, and leaves the work and the published flag to
// `restart_steam`.
CommandTask restart_steam_command(CoordinatorRef c) {
  if (auto refused = refused_during_removal(*c, Action::RestartSteam)) co_return tl::unexpected(std::move(*refused));
  auto lock = c->locks.game.lock();
  async::AsyncLock::Guard guard = co_await std::move(lock);
  auto restart = restart_steam(c);
  co_return answer_of(co_await std::move(restart));
}

// Logs and publishes only when `decline()` reports true; otherwise the call changes nothing the
// page needs to hear of and is still answered as a success.
CommandTask decline_steam_restart_command(CoordinatorRef c) {
  const bool declined = c->state().restart_policy.decline();
  if (declined) {
    c->log("Steam restart for mod updates: declined");
    c->publish();
  }
  co_return null_answer();
}

// Checks the request, saves the consent if it is not there yet, checks again and then asks Steam.
// Each refusal comes back as the command's problem before Steam has been asked for anything.
CommandTask download_mods_command(CoordinatorRef c) {
  std::optional<Problem> refused;
  bool consent = false;
  {
    CoordinatorState& state = c->state();
    auto step = download_mods_step(*c, state);
    if (!step) refused = step.error();
    consent = state.settings.mods_consent;
  }
  if (refused) co_return tl::unexpected(std::move(*refused));
  // The consent is saved once and then found in the settings. If that save fails, the command ends
  // here, so nothing is downloaded on a consent that was not kept.
  if (!consent) {
    auto change = change_settings(c, [](Settings& s) { s.mods_consent = true; });
    auto changed = co_await std::move(change);
    if (!changed) co_return tl::unexpected(changed.error());
  }

  // Looked at again: the save may have taken a while.
  ModsToFetch fetch;
  {
    CoordinatorState& state = c->state();
    auto step = download_mods_step(*c, state);
    if (!step) co_return tl::unexpected(std::move(step.error()));
    const auto& request = state.mods.request;
    // A repeat counts as asked already only for the same server and with its mods within those
    // asked for; another server or a further mod makes it a new request.
    const bool asked_already = request.server_id && *request.server_id == step->server_id &&
                               mod_set_within(step->mods, request.asked);
    // From this check to the raised count there is no suspension point, so a second command on the
    // strand cannot pass the check in between.
    if (asked_already || state.mods.requests != 0) co_return null_answer();
    state.mods.request.start(step->server_id, step->mods);
    ++state.mods.requests;
    fetch = std::move(*step);
  }
  // Taken before the next suspension, so the request counted above is guarded while Steam is being
  // asked; it is released as soon as the answer is known.
  ModRequestGuard request(c);
  auto asking = ask_steam_for_mods(c, fetch.server_id, fetch.mods, false);
  auto asked = co_await std::move(asking);
  request.release();
  co_return answer_of(asked);
}

// The id is checked first because it becomes part of the link; a bad one is answered without
// looking for Steam.
CommandTask open_workshop_command(CoordinatorRef c, std::string mod_id) {
  if (!valid_workshop_id(mod_id)) co_return tl::unexpected(Problem::of(ProblemCode::BadWorkshopId));
  auto open = open_steam_url(c, fmt::format("steam://url/CommunityFilePage/{}", mod_id), Action::OpenWorkshop);
  co_return answer_of(co_await std::move(open));
}

// Success means that Steam was handed the link, not that the check of the game files has finished.
CommandTask validate_game_command(CoordinatorRef c) {
  auto open = open_steam_url(c, "steam://validate/221100", Action::ValidateGame);
  auto opened = co_await std::move(open);
  if (opened) c->log("asked Steam to verify DayZ");
  co_return answer_of(opened);
}

CommandTask open_downloads_command(CoordinatorRef c) {
  auto open = open_steam_url(c, "steam://open/downloads", Action::OpenDownloads);
  co_return answer_of(co_await std::move(open));
}

namespace {

struct WorkshopArgs {
  std::string mod_id;
};
const json::Record<WorkshopArgs>& describe(json::Tag<WorkshopArgs>) {
  // Built on the first call and shared afterwards. The page's key "modId" fills `mod_id`, and
  // other keys in the arguments are ignored.
  static const json::Record<WorkshopArgs> r{"WorkshopArgs", json::UnknownKeys::Ignore,
                                            {command_args::required("modId", &WorkshopArgs::mod_id)}};
  return r;
}

}  // namespace

// Binds the page's command names to the coroutines above. `open_workshop` is the one with
// arguments, so a small lambda unpacks them.
CommandTable steam_command_table() {
  return {
      task_command("start_steam", start_steam_command),
      task_command("restart_steam", restart_steam_command),
      task_command("decline_steam_restart", decline_steam_restart_command),
      task_command("download_mods", download_mods_command),
      task_command<WorkshopArgs>("open_workshop", [](CoordinatorRef c, WorkshopArgs a) {
        return open_workshop_command(std::move(c), std::move(a.mod_id));
      }),
      task_command("validate_game", validate_game_command),
      task_command("open_downloads", open_downloads_command),
  };
}

}  // namespace kelo
