#include "runtime/launcher_update.hpp"

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "platform/platform.hpp"
#include "runtime/command_table.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/mods_job.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

namespace {

constexpr std::string_view not_next_to_manifest = "the release is not next to the manifest";
constexpr std::string_view no_updater = "this build does not update itself";

using ReleaseAnswer = tl::expected<std::optional<Release>, std::string>;

// Reads the manifest on the pool; leaving the wait (a time limit) cancels the request.
asio::awaitable<ReleaseAnswer> fetch_on_pool(std::shared_ptr<Coordinator> c) {
  if (!c->config.updater) co_return tl::unexpected(std::string(no_updater));
  std::function<ReleaseAnswer(std::stop_token)> step =
      [platform = c->platform, url = c->config.updater->manifest_url, version = c->config.version,
       machine = c->updater_machine()](std::stop_token stop) {
        return fetch_release(platform->client, url, version, machine, std::move(stop));
      };
  auto run = c->pool().run<ReleaseAnswer>("release manifest", std::move(step));
  auto ran = co_await std::move(run);
  if (!ran) co_return tl::unexpected(std::move(ran.error()));
  co_return std::move(*ran);
}

bool placed_next_to_manifest(const Coordinator& c, const Release& release) {
  const auto url = parse_url(release.url);
  return url && is_next_to_manifest(c.config.updater->manifest_url, *url);
}

}  // namespace

asio::awaitable<UpdateCheckOutcome> check_update_task(std::shared_ptr<Coordinator> c) {
  auto fetch = fetch_on_pool(c);
  auto release = co_await std::move(fetch);
  if (!release) co_return tl::unexpected(std::move(release.error()));
  if (!*release) co_return std::optional<std::string>();
  if (!placed_next_to_manifest(*c, **release)) co_return tl::unexpected(std::string(not_next_to_manifest));
  co_return std::optional<std::string>((*release)->version);
}

asio::awaitable<tl::expected<PreparedInstaller, std::string>> install_update_task(std::shared_ptr<Coordinator> c,
                                                                                  std::string expected) {
  auto fetch = fetch_on_pool(c);
  auto release = co_await std::move(fetch);
  if (!release) co_return tl::unexpected(std::move(release.error()));
  if (!*release) co_return tl::unexpected(std::string("no update found"));
  if ((*release)->version != expected)
    co_return tl::unexpected(fmt::format("the manifest now offers {}", (*release)->version));
  if (!placed_next_to_manifest(*c, **release)) co_return tl::unexpected(std::string(not_next_to_manifest));
  using Download = tl::expected<std::shared_ptr<DownloadedPackage>, std::string>;
  std::function<Download(std::stop_token)> step = [platform = c->platform, release = **release,
                                                   machine = c->updater_machine()](std::stop_token stop) -> Download {
    auto got = download_package(platform->client, release, machine, std::move(stop));
    if (!got) return tl::unexpected(std::move(got.error()));
    return std::make_shared<DownloadedPackage>(std::move(*got));
  };
  auto run = c->pool().run<Download>("update download", std::move(step));
  auto ran = co_await std::move(run);
  if (!ran) co_return tl::unexpected(std::move(ran.error()));
  if (!*ran) co_return tl::unexpected(std::move(ran->error()));
  co_return PreparedInstaller{std::move(**release), std::move(**ran)};
}

std::optional<std::string> run_installer(const Coordinator& c, PreparedInstaller installer) {
  if (!c.config.updater || !installer.package) return std::string(no_updater);
  const auto key = parse_minisign_key(c.config.updater->public_key);
  if (!key) return key.error();
  // Verified where it lies, in a directory no one else can enter; the install then puts in place
  // only bytes whose digest is the one the check read: nothing runs or replaces the launcher
  // before the check passed, nor with a file changed after it.
  if (auto verified = verify_package(*installer.package, installer.release, *key); !verified) return verified.error();
  const UpdaterMachine& machine = c.updater_machine();
  auto installed = install_package(*installer.package, machine);
  if (!installed) return installed.error();
  if (!machine.restart) return std::string("the launcher cannot start again by itself");
  return machine.restart(*installed);
}

std::optional<std::string> apply_update_check(Coordinator& c, const UpdateCheckOutcome& outcome) {
  if (!outcome) {
    c.log(fmt::format("launcher update: check failed: {}", outcome.error()));
    c.state().update.phase.check = UpdateCheck::Failed;
    return outcome.error();
  }
  const std::optional<std::string>& offered = *outcome;
  const auto now = c.unix_now();
  CoordinatorState& s = c.state();
  const bool changed = s.update.available != offered || s.update.phase.check != UpdateCheck::Checked;
  s.update.available = offered;
  s.update.phase.check = UpdateCheck::Checked;
  s.update.checked_at = now ? std::optional<std::uint64_t>(*now) : std::nullopt;
  if (!installing_update(s)) s.update.install_attempt.reset();
  if (changed)
    c.log(offered ? fmt::format("launcher update: {} available", *offered) : std::string("launcher update: none"));
  return std::nullopt;
}

asio::awaitable<tl::expected<bool, Problem>> check_running_programs(std::shared_ptr<Coordinator> c) {
  auto run = run_blocking_step(c->step_runner(), policy::STEP, "list processes", step::list_processes());
  auto listed = co_await std::move(run);
  if (listed.end != RunEnd::Done || !listed.value || !*listed.value)
    co_return tl::unexpected(Problem::action_failed_str(Action::UpdateLauncher, "could not list running programs"));
  const ProcessList& names = **listed.value;
  co_return has_game_process(names) || has_battleye_process(names);
}

bool update_install_target(const CoordinatorState& state) {
  return state.settings.auto_update && !launch_under_way(state) && !installing_update(state) && state.update.available &&
         state.update.available != state.update.install_attempt;
}

tl::expected<std::string, Problem> no_update_found(const std::optional<std::string>& update, bool launching,
                                                   bool game_running) {
  if (!update) return tl::unexpected(Problem::action_failed_str(Action::UpdateLauncher, "no update found"));
  if (launching) return tl::unexpected(Problem::of(ProblemCode::AlreadyLaunching));
  if (game_running) return tl::unexpected(Problem::of(ProblemCode::Running));
  return *update;
}

asio::awaitable<std::optional<std::string>> check_launcher_update(std::shared_ptr<Coordinator> c) {
  auto locking = c->locks.update.lock();
  async::AsyncLock::Guard guard = co_await std::move(locking);
  c->state().update.phase.checking = true;
  c->publish();
  auto task = check_update_task(c);
  auto race = wait_future_sleep_or_stop<UpdateCheckOutcome>(c->stop, std::move(task), update_check_limit);
  auto waited = co_await std::move(race);
  if (std::holds_alternative<Stopped<UpdateCheckOutcome>>(waited)) {
    c->state().update.phase.checking = false;
    co_return std::nullopt;
  }
  auto& answer = std::get<std::optional<UpdateCheckOutcome>>(waited);
  const UpdateCheckOutcome outcome = answer ? std::move(*answer) : UpdateCheckOutcome(tl::unexpected(std::string("timed out")));
  auto failure = apply_update_check(*c, outcome);
  const auto now = c->monotonic_now();
  const auto& timing = c->config.timing;
  {
    CoordinatorState& s = c->state();
    s.update.phase.checking = false;
    s.update.next_check = now + std::chrono::duration_cast<Duration>(failure ? timing.update_retry : timing.update_every);
  }
  c->publish();
  co_return failure;
}

asio::awaitable<std::optional<Problem>> install_launcher_update(std::shared_ptr<Coordinator> c, bool automatic) {
  if (!c->config.updater) co_return c->action_failed_str(Action::UpdateLauncher, no_updater);
  auto locking = c->locks.game.lock();
  async::AsyncLock::Guard guard = co_await std::move(locking);
  auto first = check_running_programs(c);
  auto running = co_await std::move(first);
  if (!running) co_return running.error();

  std::string version;
  {
    CoordinatorState& s = c->state();
    if (automatic && !update_install_target(s)) co_return Problem::of(ProblemCode::Changed);
    auto guarded = no_update_found(s.update.available, launch_under_way(s), *running);
    if (!guarded) {
      c->log(fmt::format("launcher update: not installed: {}", debug_text(guarded.error())));
      co_return std::move(guarded.error());
    }
    version = *guarded;
    s.update.install_attempt = version;
    s.update.phase.install = UpdateInstall::Installing;
    s.update.install_counter += 1;
  }
  c->publish();
  c->log(fmt::format("launcher update: downloading {}{}", version, automatic ? " (installs updates by itself)" : ""));
  auto refresh = refresh_mods_state(c);
  co_await std::move(refresh);

  std::optional<Problem> problem;
  {
    // The download is bounded by its own limit only: the stop signal does not cut it short.
    const StopSignal never;
    auto task = install_update_task(c, version);
    auto race = wait_future_sleep_or_stop<tl::expected<PreparedInstaller, std::string>>(never, std::move(task),
                                                                                        update_download_limit);
    auto waited = co_await std::move(race);
    auto& answer = std::get<std::optional<tl::expected<PreparedInstaller, std::string>>>(waited);
    if (!answer) {
      problem = Problem::action_failed_str(Action::UpdateLauncher, "timed out");
    } else if (!*answer) {
      problem = Problem::action_failed(Action::UpdateLauncher, std::move(answer->error()));
    } else {
      auto second = check_running_programs(c);
      auto again = co_await std::move(second);
      if (!again) {
        problem = std::move(again.error());
      } else if (*again) {
        problem = Problem::of(ProblemCode::Running);
      } else {
        c->log(fmt::format("launcher update: installing {}", version));
        std::function<std::optional<std::string>(std::stop_token)> step =
            [c, installer = std::move(**answer)](std::stop_token) mutable { return run_installer(*c, std::move(installer)); };
        auto install = c->pool().run<std::optional<std::string>>("update install", std::move(step));
        auto installed = co_await std::move(install);
        if (!installed) problem = Problem::action_failed(Action::UpdateLauncher, std::move(installed.error()));
        else if (*installed) problem = Problem::action_failed(Action::UpdateLauncher, std::move(**installed));
      }
    }
  }
  c->state().update.phase.install =
      problem && problem->code != ProblemCode::Running ? UpdateInstall::Failed : UpdateInstall::Idle;
  c->publish();
  if (problem) c->log(fmt::format("launcher update: install failed: {}", debug_text(*problem)));
  co_return problem;
}

Duration update_loop_wait(std::optional<MonotonicTime> next_check, MonotonicTime now, Duration cap) {
  if (!next_check || *next_check <= now) return Duration::zero();
  return std::min(cap, *next_check - now);
}

asio::awaitable<void> launcher_update_loop_with(std::shared_ptr<Coordinator> c, Duration turn_cap) {
  if (!c->config.updater) co_return;
  for (;;) {
    const auto due = c->state().update.next_check;
    if (!due || c->monotonic_now() >= *due) {
      auto check = check_launcher_update(c);
      co_await std::move(check);
    }
    if (update_install_target(c->state())) {
      auto programs = check_running_programs(c);
      auto running = co_await std::move(programs);
      if (running && !*running) {
        // Its own log lines and the published state say how it went.
        auto install = install_launcher_update(c, true);
        co_await std::move(install);
      }
    }
    const auto next = c->state().update.next_check;
    auto wait = wait_sleep_or_stop(c->stop, update_loop_wait(next, c->monotonic_now(), turn_cap));
    if (co_await std::move(wait) == WaitOutcome::Stopped) co_return;
  }
}

CommandTask check_update_command(CoordinatorRef c) {
  if (!c->config.updater) co_return tl::unexpected(c->action_failed_str(Action::CheckUpdate, no_updater));
  auto check = check_launcher_update(c);
  auto failure = co_await std::move(check);
  if (failure) co_return tl::unexpected(c->action_failed(Action::CheckUpdate, std::move(*failure)));
  co_return nlohmann::json(nullptr);
}

CommandTask install_update_command(CoordinatorRef c) {
  auto install = install_launcher_update(c, false);
  auto problem = co_await std::move(install);
  if (problem) co_return tl::unexpected(std::move(*problem));
  co_return nlohmann::json(nullptr);
}

CommandTable update_command_table() {
  return {
      task_command("check_update", check_update_command),
      task_command("install_update", install_update_command),
  };
}

}  // namespace kelo
