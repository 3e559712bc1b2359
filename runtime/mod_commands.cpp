// Checking one mod's files, and removing them so that Steam fetches the mod again.
#include <boost/asio/dispatch.hpp>
#include <fmt/format.h>

#include "core/mod_files.hpp"
#include "core/mods_wanted.hpp"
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

namespace {

std::string fault_text(const ModFault& fault) {
  struct Writer {
    std::string operator()(const mod_fault::NoFolder&) const { return "NoFolder"; }
    std::string operator()(const mod_fault::NoAddons&) const { return "NoAddons"; }
    std::string operator()(const mod_fault::Unsigned& f) const { return fmt::format("Unsigned {{ count: {} }}", f.count); }
    std::string operator()(const mod_fault::Damaged& f) const {
      std::string names;
      for (const auto& n : f.names) names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", n);
      return fmt::format("Damaged {{ names: [{}] }}", names);
    }
    std::string operator()(const mod_fault::Smaller& f) const {
      return fmt::format("Smaller {{ missing: {} }}", f.missing);
    }
    std::string operator()(const mod_fault::Unreadable&) const { return "Unreadable"; }
  };
  return std::visit(Writer{}, fault);
}

bool mod_not_on_disk(ModState state) { return state == ModState::Missing || state == ModState::Downloading; }

asio::awaitable<std::optional<ProcessList>> process_list(const CoordinatorRef& c) {
  auto run = run_blocking_step(c->step_runner(), policy::STEP, "list processes", step::list_processes());
  auto listed = co_await std::move(run);
  if (listed.end != RunEnd::Done || !listed.value) co_return std::nullopt;
  co_return std::move(*listed.value);
}

// Lowers `mods.removing` when the re-download's frame goes, however it ends (also by an
// exception), so that no other Steam action stays refused.
struct RemovalFlag {
  CoordinatorRef c;
  explicit RemovalFlag(CoordinatorRef coordinator) : c(std::move(coordinator)) {}
  RemovalFlag(const RemovalFlag&) = delete;
  RemovalFlag& operator=(const RemovalFlag&) = delete;
  // On the strand, at once; off it (a frame destroyed with its executor's context at the end of
  // an exit that ran out of time) handed to the strand, which then no longer runs it.
  ~RemovalFlag() {
    const Strand strand = c->strand();
    asio::dispatch(strand, [c = std::move(c)] { c->state().mods.removing = false; });
  }
};

bool game_among(const ProcessList& names) { return has_game_process(names) || has_battleye_process(names); }

// Closes Steam when it ran, removes the mod's files when nothing runs that uses them, and starts
// Steam again once it was found; the first problem met is the answer.
asio::awaitable<tl::expected<void, Problem>> redownload_steps(CoordinatorRef c, std::string mod_id, ProcessList before,
                                                              DayzInstall dayz) {
  auto refresh = refresh_mods_state(c);
  co_await std::move(refresh);
  const bool steam_was_running = has_steam_process(before);
  auto find = steam_for_action(c, Action::RedownloadMod);
  auto install = co_await std::move(find);
  if (!install) co_return tl::unexpected(install.error());
  bool gone = true;
  if (steam_was_running) {
    auto close = close_steam(c, *install, Action::RedownloadMod);
    auto closed = co_await std::move(close);
    if (!closed) co_return tl::unexpected(closed.error());
    gone = *closed;
  }
  std::optional<Problem> problem;
  if (!gone) {
    problem = c->action_failed_str(Action::RedownloadMod, "Steam did not close in time");
  } else {
    auto second_list = process_list(c);
    const std::optional<ProcessList> after = co_await std::move(second_list);
    if (!after || game_among(*after)) {
      problem = Problem::of(ProblemCode::Running);
    } else {
      auto forget = plain::forget_workshop_item(*c, dayz, mod_id);
      auto forgotten = co_await std::move(forget);
      if (!forgotten) problem = c->action_failed(Action::RedownloadMod, forgotten.error());
    }
  }
  {
    CoordinatorState& s = c->state();
    s.mods.request.reset_retry();
  }
  // Steam goes back up whatever happened to the files.
  auto run = run_user_action_step(c->step_runner(), policy::USER_ACTION, "start Steam",
                                  step::start_steam_client(*install));
  auto started = co_await std::move(run);
  if (started.end != RunEnd::Done) {
    Problem failed = c->action_failed(Action::RedownloadMod, started.end == RunEnd::Failed ? started.error : "timed out");
    if (!problem) problem = std::move(failed);
  }
  auto mark = update_steam_state(c, SteamChange::mark_steam_started);
  co_await std::move(mark);
  c->wake(LoopId::Tick);
  if (problem) co_return tl::unexpected(std::move(*problem));
  c->log(fmt::format("removed mod {} and started Steam to fetch it again", mod_id));
  co_return tl::expected<void, Problem>{};
}

}  // namespace

std::string mod_check_line(std::string_view mod_id, const std::vector<ModFault>& faults, const ModScan& scan) {
  std::string list;
  for (const auto& f : faults) list += fmt::format("{}{}", list.empty() ? "" : ", ", fault_text(f));
  const std::string recorded = scan.expected_size ? fmt::format("Some({})", *scan.expected_size) : "None";
  return fmt::format("mod {} files: [{}] ({} bytes on disk, Steam recorded {})", mod_id, list, scan.size_on_disk,
                     recorded);
}

CommandTask check_mod_files_command(CoordinatorRef c, std::string mod_id) {
  std::optional<DayzInstall> dayz;
  {
    CoordinatorState& s = c->state();
    if (s.mods.check && s.mods.check->phase != ModCheckPhase::Done) co_return nlohmann::json(nullptr);
    auto mod = selected_server_mod(*c, s, mod_id, Action::CheckModFiles);
    if (!mod) co_return tl::unexpected(std::move(mod.error()));
    if (mod_not_on_disk(mod->state))
      co_return tl::unexpected(c->action_failed_str(Action::CheckModFiles, "the mod is not on disk"));
    if (!s.dayz_install) co_return tl::unexpected(c->action_failed_str(Action::CheckModFiles, "game not found"));
    dayz = s.dayz_install;
    s.mods.check = ModCheckState{mod->server_id, mod_id, mod->local, ModCheckPhase::Checking, {}};
  }
  c->publish();

  auto run = run_blocking_step(c->step_runner(), policy::MOD_CHECK, "check mod files",
                               step::mod_file_scan(std::move(*dayz), mod_id));
  auto scanned = co_await std::move(run);
  std::optional<Problem> refused;
  std::optional<std::string> line;
  {
    auto& record = c->state().mods.check;
    const bool still_ours = record && record->mod_id == mod_id && record->phase == ModCheckPhase::Checking;
    if (scanned.end != RunEnd::Done || !scanned.value) {
      // Only the record this check made is cleared; a newer one is left to its owner.
      if (still_ours) record.reset();
      refused = c->action_failed_str(Action::CheckModFiles, "timed out");
    } else if (!still_ours) {
      refused = c->action_failed_str(Action::CheckModFiles, "changed");
    } else {
      record->faults = mod_faults(*scanned.value);
      record->phase = ModCheckPhase::Done;
      line = mod_check_line(mod_id, record->faults, *scanned.value);
    }
  }
  c->publish();
  if (refused) co_return tl::unexpected(std::move(*refused));
  c->log(*line);
  co_return nlohmann::json(nullptr);
}

CommandTask redownload_mod_command(CoordinatorRef c, std::string mod_id) {
  // Other Steam actions are refused from before the first wait to the end, the start of Steam
  // included: one sent in the same instant would otherwise start Steam only for this one to close
  // it, or queue for the Steam turn held here and start Steam a second time once this one has.
  {
    CoordinatorState& s = c->state();
    s.mods.removing = true;
  }
  RemovalFlag removal{c};
  auto game = c->locks.game.lock();
  async::AsyncLock::Guard game_guard = co_await std::move(game);
  auto start = c->locks.steam_start.lock();
  async::AsyncLock::Guard start_guard = co_await std::move(start);

  auto first_list = process_list(c);
  const std::optional<ProcessList> before = co_await std::move(first_list);
  if (!before)
    co_return tl::unexpected(c->action_failed_str(Action::RedownloadMod, "the process list could not be read"));
  if (game_among(*before)) co_return tl::unexpected(Problem::of(ProblemCode::Running));

  std::optional<DayzInstall> dayz;
  {
    CoordinatorState& s = c->state();
    if (s.game_running || s.launch_record) co_return tl::unexpected(Problem::of(ProblemCode::Running));
    if (installing_update(s)) co_return tl::unexpected(Problem::of(ProblemCode::LauncherUpdating));
    auto mod = selected_server_mod(*c, s, mod_id, Action::RedownloadMod);
    if (!mod) co_return tl::unexpected(std::move(mod.error()));
    if (!s.dayz_install) co_return tl::unexpected(c->action_failed_str(Action::RedownloadMod, "game not found"));
    // Files are removed only after someone looked at them: a finished check of this very
    // version, or a finished checkup that found them damaged.
    auto& record = s.mods.check;
    const bool checked = record && record->server_id == mod->server_id && record->mod_id == mod_id &&
                         record->local == mod->local && record->phase == ModCheckPhase::Done;
    bool found_damaged = false;
    if (s.checkup && s.checkup->phase == CheckupPhase::Done && s.checkup->server_id == mod->server_id)
      for (const auto& f : s.checkup->findings)
        if (f.kind == FindingKind::ModDamaged && f.id == mod_id) found_damaged = true;
    if (!checked && !found_damaged)
      co_return tl::unexpected(c->action_failed_str(Action::RedownloadMod, "the mod's files were not looked at"));
    if (checked) record->phase = ModCheckPhase::Redownloading;
    dayz = s.dayz_install;
    std::optional<ModSet> pending;
    if (s.readiness) pending = pending_mod_updates(*s.readiness);
    s.restart_policy.note_restart(std::move(pending), c->monotonic_now() - c->started_at());
    s.steam_restarting = true;
    // Raised again: another re-download that ended meanwhile lowered it.
    s.mods.removing = true;
  }
  c->publish();

  auto steps = redownload_steps(c, mod_id, std::move(*before), std::move(*dayz));
  const auto outcome = co_await std::move(steps);

  {
    CoordinatorState& s = c->state();
    s.steam_restarting = false;
    if (outcome) s.mods.check.reset();
    else if (s.mods.check && s.mods.check->mod_id == mod_id) s.mods.check->phase = ModCheckPhase::Done;
  }
  c->publish();
  if (!outcome) co_return tl::unexpected(outcome.error());
  co_return nlohmann::json(nullptr);
}

namespace {

struct ModArgs {
  std::string mod_id;
};
const json::Record<ModArgs>& describe(json::Tag<ModArgs>) {
  static const json::Record<ModArgs> r{"ModArgs", json::UnknownKeys::Ignore,
                                       {command_args::required("modId", &ModArgs::mod_id)}};
  return r;
}

}  // namespace

CommandTable mod_command_table() {
  return {
      task_command<ModArgs>("check_mod_files",
                            [](CoordinatorRef c, ModArgs a) { return check_mod_files_command(std::move(c), std::move(a.mod_id)); }),
      task_command<ModArgs>("redownload_mod",
                            [](CoordinatorRef c, ModArgs a) { return redownload_mod_command(std::move(c), std::move(a.mod_id)); }),
  };
}

}  // namespace kelo
