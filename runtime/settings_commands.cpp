// The settings commands and the network settings beside them.
#include <arpa/inet.h>

#include <fmt/format.h>

#include "core/steam_restart.hpp"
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

// Frees the administrator slot however the task holding it ends.
class AdminSlotHold {
 public:
  AdminSlotHold() = default;
  AdminSlotHold(const AdminSlotHold&) = delete;
  AdminSlotHold& operator=(const AdminSlotHold&) = delete;
  ~AdminSlotHold() { release_admin_slot(); }
};

bool reads_as_ipv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

asio::awaitable<tl::expected<void, Problem>> change_settings(CoordinatorRef c, std::function<void(Settings&)> change) {
  auto lock = c->settings_lock.lock();
  async::AsyncLock::Guard guard = co_await std::move(lock);
  Settings copy = c->with_state([](CoordinatorState& state) { return state.settings; });
  change(copy);
  // The file is written first: a failed write must leave the held settings as they were.
  auto save = plain::save_settings(*c, copy);
  auto saved = co_await std::move(save);
  std::optional<std::string> failure;
  if (!saved) failure = std::move(saved.error());
  else if (*saved) failure = std::move(**saved);
  if (failure) co_return tl::unexpected(c->action_failed(Action::SaveSettings, std::move(*failure)));
  c->with_state([&](CoordinatorState& state) { state.settings = std::move(copy); });
  c->publish();
  co_return tl::expected<void, Problem>{};
}

CommandTask select_server_command(CoordinatorRef c, std::string id) {
  const bool known = c->with_state([&](CoordinatorState& state) {
    for (const auto& server : state.servers)
      if (server.id == id) return true;
    return false;
  });
  if (!known) co_return tl::unexpected(Problem::server_not_found(id));

  auto change = change_settings(c, [id](Settings& s) { s.server_id = id; });
  auto changed = co_await std::move(change);
  if (!changed) co_return tl::unexpected(changed.error());

  // Whatever was judged or decided for the earlier choice no longer holds.
  c->with_state([](CoordinatorState& state) {
    state.readiness.reset();
    ++state.config_generation;
    clear_restart_sets(state.restart_policy);
    state.vpn_bypass.reset();
  });
  c->publish();

  {
    auto lock = c->mods_lock.lock();
    async::AsyncLock::Guard guard = co_await std::move(lock);
    const bool other = c->with_state([&](CoordinatorState& state) {
      return state.mods_request.server_id && *state.mods_request.server_id != id;
    });
    if (other) {
      auto check = check_mods_arrived(c);
      co_await std::move(check);
    }
  }
  c->tick_wake.notify();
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
  if (changed && flag == SettingFlag::AutoRestartSteam) c->tick_wake.notify();
  co_return answer_of(changed);
}

CommandTask set_ru_relay_command(CoordinatorRef c, bool on) {
  {
    auto lock = c->settings_lock.lock();
    async::AsyncLock::Guard guard = co_await std::move(lock);
    Settings copy = c->with_state([](CoordinatorState& state) { return state.settings; });
    copy.ru_relay = on;
    auto save = plain::save_settings(*c, copy);
    auto saved = co_await std::move(save);
    std::optional<std::string> failure;
    if (!saved) failure = std::move(saved.error());
    else if (*saved) failure = std::move(**saved);
    if (failure) co_return tl::unexpected(c->action_failed(Action::SaveSettings, std::move(*failure)));
    // Every check and verdict was made against the other address.
    c->with_state([&](CoordinatorState& state) {
      state.settings = std::move(copy);
      state.server_checks.clear();
      state.readiness.reset();
      ++state.config_generation;
      state.vpn_bypass.reset();
    });
    c->publish();
  }
  c->log(fmt::format("ru relay: {}", on ? "on" : "off"));
  c->tick_wake.notify();
  c->servers_wake.notify();
  c->steam_wake.notify();
  co_return null_answer();
}

CommandTask set_vpn_bypass_command(CoordinatorRef c, bool on) {
  auto lock = c->route_lock.lock();
  async::AsyncLock::Guard guard = co_await std::move(lock);
  auto change = change_settings(c, [on](Settings& s) { s.vpn_bypass = on; });
  auto changed = co_await std::move(change);
  if (!changed) co_return tl::unexpected(changed.error());
  c->log(fmt::format("vpn bypass: {}", on ? "on" : "off"));
  if (!on) {
    c->with_state([](CoordinatorState& state) { state.vpn_bypass.reset(); });
    c->publish();
  }
  co_return null_answer();
}

CommandTask set_battleye_relay_command(CoordinatorRef c, bool on) {
  if (!take_admin_slot())
    co_return tl::unexpected(
        Problem::action_failed_str(Action::FixAsAdmin, "another administrator action is still in progress"));
  AdminSlotHold hold;
  if (on && !(c->config.relay_address && reads_as_ipv4(*c->config.relay_address)))
    co_return tl::unexpected(Problem::action_failed_str(Action::FixAsAdmin, "invalid relay IP"));
  // Changing the hosts file needs administrator rights, which this launcher never asks for here.
  const std::string outcome = "not on this system";
  c->log(fmt::format("battleye relay {}: Failed(\"{}\")", on ? "on" : "off", outcome));
  c->publish();
  co_return tl::unexpected(Problem::action_failed(Action::FixAsAdmin, outcome));
}

}  // namespace kelo
