// The settings commands and the network settings beside them.
#include <algorithm>

#include <fmt/format.h>

#include "core/hosts_relay.hpp"
#include "core/steam_restart.hpp"
#include "platform/platform.hpp"
#include "runtime/command_table.hpp"
#include "runtime/admin_actions.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/mods_job.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

namespace {

}  // namespace

asio::awaitable<tl::expected<void, Problem>> change_settings(CoordinatorRef c, std::function<void(Settings&)> change,
                                                             std::function<void(CoordinatorState&)> also) {
  auto lock = c->locks.settings.lock();
  async::AsyncLock::Guard guard = co_await std::move(lock);
  Settings copy = c->state().settings;
  change(copy);
  // The file is written first: a failed write must leave the held settings as they were. A file
  // that was there but could not be read or kept at start goes aside first, never replaced.
  const std::optional<SettingsAside> set_aside = c->state().settings_aside;
  auto save = plain::save_settings(*c, copy, set_aside);
  auto failed = co_await std::move(save);
  if (failed) {
    Problem refused = c->action_failed(Action::SaveSettings, std::move(failed->text));
    if (failed->folder_fault) {
      refused.folder = c->platform->data_dir.string();
      refused.folder_fault = failed->folder_fault;
    }
    co_return tl::unexpected(std::move(refused));
  }
  {
    CoordinatorState& state = c->state();
    state.settings = std::move(copy);
    state.settings_aside.reset();
    if (also) also(state);
  }
  c->reconcile();
  c->publish();
  co_return tl::expected<void, Problem>{};
}

CommandTask select_server_command(CoordinatorRef c, std::string id) {
  const auto& servers = c->state().servers;
  const bool known = std::any_of(servers.begin(), servers.end(), [&](const KnownServer& server) { return server.id == id; });
  if (!known) co_return tl::unexpected(Problem::server_not_found(id));

  auto change = change_settings(c, [id](Settings& s) { s.server_id = id; });
  auto changed = co_await std::move(change);
  if (!changed) co_return tl::unexpected(changed.error());

  // Whatever was judged or decided for the earlier choice no longer holds.
  {
    CoordinatorState& state = c->state();
    state.readiness.reset();
    ++state.config_generation;
    clear_restart_sets(state.restart_policy);
    state.vpn_bypass.reset();
  }
  c->publish();

  {
    auto lock = c->locks.mods.lock();
    async::AsyncLock::Guard guard = co_await std::move(lock);
    const bool other = (c->state().mods.request.server_id && *c->state().mods.request.server_id != id);
    if (other) {
      auto check = check_mods_arrived(c);
      co_await std::move(check);
    }
  }
  c->wake(LoopId::Tick);
  co_return null_answer();
}

CommandTask set_profile_name_command(CoordinatorRef c, std::optional<std::string> name) {
  std::optional<std::string> accepted;
  if (name) {
    auto checked = check_profile_name(*name);
    if (!checked) co_return tl::unexpected(Problem::bad_profile_name(checked.error()));
    accepted = std::move(*checked);
  }
  auto change = change_settings(c, [accepted](Settings& s) { s.profile_name = accepted; });
  co_return answer_of(co_await std::move(change));
}

CommandTask set_language_command(CoordinatorRef c, std::optional<Language> language) {
  auto change = change_settings(c, [language](Settings& s) { s.language = language; });
  co_return answer_of(co_await std::move(change));
}

CommandTask set_flag_command(CoordinatorRef c, SettingFlag flag, bool on) {
  auto change = change_settings(c, [flag, on](Settings& s) {
    switch (flag) {
      case SettingFlag::AutoUpdate: s.auto_update = on; break;
      case SettingFlag::AutoRestartSteam: s.steam_restart_auto = on; break;
      case SettingFlag::AutoDownloadMods: s.auto_download_mods = on; break;
    }
  });
  auto changed = co_await std::move(change);
  // The tick decides automatic restarts, so it looks again at once.
  if (changed && flag == SettingFlag::AutoRestartSteam) c->wake(LoopId::Tick);
  co_return answer_of(changed);
}

CommandTask set_ru_relay_command(CoordinatorRef c, bool on) {
  // Every ping, verdict and route was taken through the other address.
  auto change = change_settings(
      c, [on](Settings& s) { s.ru_relay = on; },
      [](CoordinatorState& state) {
        state.live_servers.clear();
        state.readiness.reset();
        ++state.config_generation;
        state.vpn_bypass.reset();
      });
  auto changed = co_await std::move(change);
  if (!changed) co_return tl::unexpected(changed.error());
  c->log(fmt::format("ru relay: {}", on ? "on" : "off"));
  c->wake(LoopId::Tick);
  c->wake(LoopId::Servers);
  c->wake(LoopId::Steam);
  co_return null_answer();
}

CommandTask set_vpn_bypass_command(CoordinatorRef c, bool on) {
  auto lock = c->locks.route.lock();
  async::AsyncLock::Guard guard = co_await std::move(lock);
  auto change = change_settings(c, [on](Settings& s) { s.vpn_bypass = on; });
  auto changed = co_await std::move(change);
  if (!changed) co_return tl::unexpected(changed.error());
  c->log(fmt::format("vpn bypass: {}", on ? "on" : "off"));
  if (!on) {
    {
      CoordinatorState& state = c->state();
      state.vpn_bypass.reset();
    }
    c->publish();
  }
  co_return null_answer();
}

CommandTask set_battleye_relay_command(CoordinatorRef c, bool on) {
  if (!take_admin_slot())
    co_return tl::unexpected(Problem::action_failed_str(Action::FixAsAdmin, admin_action_busy));
  const std::optional<std::string>& relay = c->config.relay_address;
  // The relay lines are written for IPv4 only.
  const auto relay_ip = relay ? parse_ip_literal(*relay) : std::nullopt;
  if (on && !(relay_ip && !relay_ip->v6)) {
    release_admin_slot();
    co_return tl::unexpected(Problem::action_failed_str(Action::FixAsAdmin, "invalid relay IP"));
  }
  // The slot stays taken until the flags read afterwards are published: no other administrator
  // action may change the file before they are.
  auto write = run_admin_action_keeping_slot(c, HostsRelayWrite{on ? relay : std::nullopt});
  const AdminOutcome outcome = co_await std::move(write);
  c->log(fmt::format("battleye relay {}: {}", on ? "on" : "off", admin_outcome_log_form(outcome)));

  // Whether the relay is in effect is always read from the file, never remembered.
  auto read = plain::read_hosts_file(*c);
  const std::optional<std::string> hosts = co_await std::move(read);
  RelayFlags flags;
  if (hosts) {
    flags = battleye_relay_state(hosts, relay);
    {
      CoordinatorState& state = c->state();
      state.battleye_relay_active = flags.active;
      state.battleye_relay_managed = flags.managed;
    }
  }
  c->publish();
  free_admin_slot_after(outcome);

  switch (outcome.kind) {
    case AdminOutcome::Kind::Done:
    case AdminOutcome::Kind::Nothing:
      if (on && hosts && flags.managed && !flags.active)
        co_return tl::unexpected(Problem::action_failed(
            Action::FixAsAdmin, fmt::format("{} is overridden earlier in hosts", battleye_cdn_host)));
      co_return null_answer();
    case AdminOutcome::Kind::Declined:
    case AdminOutcome::Kind::NoGame: co_return null_answer();
    case AdminOutcome::Kind::Failed:
    case AdminOutcome::Kind::Unfinished: break;
  }
  co_return tl::unexpected(Problem::action_failed(Action::FixAsAdmin, outcome.text));
}

namespace {

struct ServerArgs {
  std::string id;
};
const json::Record<ServerArgs>& describe(json::Tag<ServerArgs>) {
  static const json::Record<ServerArgs> r{"ServerArgs", json::UnknownKeys::Ignore,
                                          {command_args::required("id", &ServerArgs::id)}};
  return r;
}

struct ProfileNameArgs {
  std::optional<std::string> name;
};
const json::Record<ProfileNameArgs>& describe(json::Tag<ProfileNameArgs>) {
  static const json::Record<ProfileNameArgs> r{"ProfileNameArgs", json::UnknownKeys::Ignore,
                                               {command_args::optional("name", &ProfileNameArgs::name)}};
  return r;
}

struct LanguageArgs {
  std::optional<Language> language;
};
const json::Record<LanguageArgs>& describe(json::Tag<LanguageArgs>) {
  static const json::Record<LanguageArgs> r{"LanguageArgs", json::UnknownKeys::Ignore,
                                            {command_args::optional("language", &LanguageArgs::language)}};
  return r;
}

struct SwitchArgs {
  bool on = false;
};
const json::Record<SwitchArgs>& describe(json::Tag<SwitchArgs>) {
  static const json::Record<SwitchArgs> r{"SwitchArgs", json::UnknownKeys::Ignore,
                                          {command_args::required("on", &SwitchArgs::on)}};
  return r;
}

Command flag_command(std::string_view name, SettingFlag flag) {
  return task_command<SwitchArgs>(name, [flag](CoordinatorRef c, SwitchArgs a) {
    return set_flag_command(std::move(c), flag, a.on);
  });
}

}  // namespace

CommandTable settings_command_table() {
  return {
      task_command<ServerArgs>("select_server",
                               [](CoordinatorRef c, ServerArgs a) { return select_server_command(std::move(c), std::move(a.id)); }),
      task_command<ProfileNameArgs>("set_profile_name", [](CoordinatorRef c, ProfileNameArgs a) {
        return set_profile_name_command(std::move(c), std::move(a.name));
      }),
      task_command<LanguageArgs>("set_language",
                                 [](CoordinatorRef c, LanguageArgs a) { return set_language_command(std::move(c), a.language); }),
      flag_command("set_auto_update", SettingFlag::AutoUpdate),
      flag_command("set_auto_restart_steam", SettingFlag::AutoRestartSteam),
      flag_command("set_auto_download_mods", SettingFlag::AutoDownloadMods),
      task_command<SwitchArgs>("set_ru_relay",
                               [](CoordinatorRef c, SwitchArgs a) { return set_ru_relay_command(std::move(c), a.on); }),
      task_command<SwitchArgs>("set_vpn_bypass",
                               [](CoordinatorRef c, SwitchArgs a) { return set_vpn_bypass_command(std::move(c), a.on); }),
      task_command<SwitchArgs>("set_battleye_relay", [](CoordinatorRef c, SwitchArgs a) {
        return set_battleye_relay_command(std::move(c), a.on);
      }),
  };
}

}  // namespace kelo
