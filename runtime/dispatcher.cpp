#include <array>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/json_out.hpp"
#include "core/json_reply.hpp"
#include "core/snapshot.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/commands.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/launcher_update.hpp"
#include "runtime/news_loop.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;
namespace args = command_args;

namespace {

constexpr std::array<std::string_view, 47> kNames = {
    "probe",
    "get_snapshot",
    "refresh",
    "refresh_news",
    "set_tray_language",
    "voice_native_supported",
    "select_server",
    "set_profile_name",
    "set_language",
    "set_auto_update",
    "set_auto_restart_steam",
    "set_auto_download_mods",
    "set_ru_relay",
    "set_vpn_bypass",
    "set_battleye_relay",
    "start_steam",
    "restart_steam",
    "decline_steam_restart",
    "download_mods",
    "open_workshop",
    "check_mod_files",
    "redownload_mod",
    "validate_game",
    "open_downloads",
    "open_config",
    "open_log",
    "open_community",
    "check_connection",
    "fix_as_admin",
    "get_diagnostics",
    "check_update",
    "install_update",
    "mark_news_read",
    "open_news",
    "sign_in",
    "sign_out",
    "launch",
    "voice_native_connect",
    "voice_native_disconnect",
    "voice_native_set_mute",
    "voice_native_set_deafen",
    "voice_native_set_volume",
    "voice_native_set_input_device",
    "voice_native_set_output_device",
    "voice_native_list_devices",
    "voice_native_mic_test_start",
    "voice_native_mic_test_stop",
};

// Commands the dispatcher leaves to the command modules the program registers (the voice chat).
// Without a module that takes one, the caller hears "Command {} not found" rather than a
// pretended success.
constexpr std::array<std::string_view, 10> kLeftToModules = {
    "voice_native_connect",
    "voice_native_disconnect",
    "voice_native_set_mute",
    "voice_native_set_deafen",
    "voice_native_set_volume",
    "voice_native_set_input_device",
    "voice_native_set_output_device",
    "voice_native_list_devices",
    "voice_native_mic_test_start",
    "voice_native_mic_test_stop",
};

CommandReply ok_null() { return CommandReply{true, "null"}; }

CommandReply rejected_text(std::string_view text) {
  return CommandReply{false, json::to_compact_text(nlohmann::json(std::string(text)))};
}

// Starts `task` on a strand of its own; its one answer goes to `resolve`.
void spawn(const CoordinatorRef& c, CommandTask task, std::function<void(CommandReply)> resolve) {
  asio::co_spawn(asio::make_strand(c->executor()), std::move(task),
                 [resolve = std::move(resolve)](std::exception_ptr failure, CommandResult result) {
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       resolve(rejected_text(e.what()));
                     } catch (...) {
                       resolve(rejected_text("the command ended abnormally"));
                     }
                     return;
                   }
                   resolve(reply_of(result));
                 });
}

// Reads the arguments of a task command and builds its task; the reader's text when one fails.
tl::expected<CommandTask, std::string> task_for(const std::string& name, const nlohmann::json& a,
                                                const CoordinatorRef& c) {
  const std::string_view n = name;
  auto fail = [](std::string text) -> tl::expected<CommandTask, std::string> { return tl::unexpected(std::move(text)); };
  if (n == "check_update") return check_update_command(c);
  if (n == "install_update") return install_update_command(c);
  if (n == "select_server") {
    auto id = args::text(a, n, "id");
    if (!id) return fail(id.error());
    return select_server_command(c, std::move(*id));
  }
  if (n == "set_profile_name") {
    auto v = args::optional_text(a, n, "name");
    if (!v) return fail(v.error());
    return set_profile_name_command(c, std::move(*v));
  }
  if (n == "set_language") {
    auto v = args::optional_unit<Language>(a, n, "language");
    if (!v) return fail(v.error());
    return set_language_command(c, *v);
  }
  if (n == "set_auto_update" || n == "set_auto_restart_steam" || n == "set_auto_download_mods" ||
      n == "set_ru_relay" || n == "set_vpn_bypass" || n == "set_battleye_relay") {
    auto on = args::boolean(a, n, "on");
    if (!on) return fail(on.error());
    if (n == "set_auto_update") return set_flag_command(c, SettingFlag::AutoUpdate, *on);
    if (n == "set_auto_restart_steam") return set_flag_command(c, SettingFlag::AutoRestartSteam, *on);
    if (n == "set_auto_download_mods") return set_flag_command(c, SettingFlag::AutoDownloadMods, *on);
    if (n == "set_ru_relay") return set_ru_relay_command(c, *on);
    if (n == "set_vpn_bypass") return set_vpn_bypass_command(c, *on);
    return set_battleye_relay_command(c, *on);
  }
  if (n == "start_steam") return start_steam_command(c);
  if (n == "restart_steam") return restart_steam_command(c);
  if (n == "decline_steam_restart") return decline_steam_restart_command(c);
  if (n == "download_mods") return download_mods_command(c);
  if (n == "open_workshop") {
    auto id = args::text(a, n, "modId");
    if (!id) return fail(id.error());
    return open_workshop_command(c, std::move(*id));
  }
  if (n == "check_mod_files" || n == "redownload_mod") {
    auto id = args::text(a, n, "modId");
    if (!id) return fail(id.error());
    if (n == "check_mod_files") return check_mod_files_command(c, std::move(*id));
    return redownload_mod_command(c, std::move(*id));
  }
  if (n == "validate_game") return validate_game_command(c);
  if (n == "open_downloads") return open_downloads_command(c);
  if (n == "open_config") return open_config_command(c);
  if (n == "open_log") return open_log_command(c);
  if (n == "open_community") {
    auto place = args::unit<Discord>(a, n, "place");
    if (!place) return fail(place.error());
    return open_community_command(c, *place);
  }
  if (n == "check_connection") return check_connection_command(c);
  if (n == "get_diagnostics") return get_diagnostics_command(c);
  if (n == "fix_as_admin") {
    auto fix = args::unit<Fix>(a, n, "fix");
    if (!fix) return fail(fix.error());
    return fix_as_admin_command(c, *fix);
  }
  if (n == "mark_news_read") {
    auto ids = args::texts(a, n, "ids");
    if (!ids) return fail(ids.error());
    return mark_news_read_command(c, std::move(*ids));
  }
  if (n == "open_news") {
    auto id = args::text(a, n, "id");
    if (!id) return fail(id.error());
    auto language = args::unit<Language>(a, n, "language");
    if (!language) return fail(language.error());
    return open_news_command(c, std::move(*id), *language);
  }
  if (n == "sign_in") {
    auto language = args::unit<Language>(a, n, "language");
    if (!language) return fail(language.error());
    return sign_in_command(c, *language);
  }
  if (n == "sign_out") return sign_out_command(c);
  if (n == "launch") return launch_command(c);
  return fail(command_not_found(name));
}

}  // namespace

std::span<const std::string_view> command_names() { return kNames; }

bool is_command_name(std::string_view name) {
  // Names are 5 to 30 bytes; anything else is turned away before any comparison.
  if (name.size() < 5 || name.size() > 30) return false;
  for (auto known : kNames)
    if (known.size() == name.size() && known == name) return true;
  return false;
}

bool is_served_command(std::string_view name) {
  if (!is_command_name(name)) return false;
  for (auto left : kLeftToModules)
    if (left == name) return false;
  return true;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

CommandReply reply_of(const tl::expected<nlohmann::json, Problem>& result) {
  // Answers carry outside text (paths, log lines, names); bytes that are not UTF-8 cross as
  // U+FFFD rather than making the writer throw on a pool thread.
  if (result) return CommandReply{true, json::to_compact_text(*result)};
  return CommandReply{false, json::to_compact_text(json::value_tree(result.error()))};
}

bool invoke_dispatcher(const CommandContext& context, CommandCall& call) {
  if (!is_served_command(call.name)) {
    if (!is_command_name(call.name)) return false;
    for (const auto& module : context.modules)
      if (module.invoke && module.invoke(call)) return true;
    return false;
  }
  const std::string_view n = call.name;
  const auto& a = call.args;
  auto resolve = std::move(call.resolve);

  // Commands answered at once, on the caller's thread.
  if (n == "probe") {
    auto report = args::text(a, n, "report");  // read and dropped: the page's own test report
    resolve(report ? ok_null() : rejected_text(report.error()));
    return true;
  }
  if (n == "voice_native_supported") {
    resolve(CommandReply{true, "true"});
    return true;
  }
  if (n == "set_tray_language") {
    auto language = args::unit<Language>(a, n, "language");
    if (!language) {
      resolve(rejected_text(language.error()));
      return true;
    }
    if (context.set_tray_language) context.set_tray_language(*language);
    resolve(ok_null());
    return true;
  }
  if (!context.coordinator) {
    resolve(rejected_text(fmt::format(
        "the shared state for `c` of command `{}` is not registered yet; it must be registered first", n)));
    return true;
  }
  const CoordinatorRef& c = context.coordinator;
  if (n == "get_snapshot") {
    resolve(CommandReply{true, serialize(c->snapshot())});
    return true;
  }
  if (n == "refresh") {
    c->tick_wake.notify();
    c->servers_wake.notify();
    c->steam_wake.notify();
    resolve(ok_null());
    return true;
  }
  if (n == "refresh_news") {
    auto force = args::boolean(a, n, "force");
    if (!force) {
      resolve(rejected_text(force.error()));
      return true;
    }
    refresh_news(*c, *force);
    resolve(ok_null());
    return true;
  }

  auto task = task_for(call.name, a, c);
  if (!task) {
    resolve(rejected_text(task.error()));
    return true;
  }
  spawn(c, std::move(*task), std::move(resolve));
  return true;
}

}  // namespace kelo
