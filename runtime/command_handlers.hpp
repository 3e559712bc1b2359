// The task commands. Each runs on the coordinator's executor and answers its value (null for
// most) or the problem that refused it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/language.hpp"
#include "core/mod_files.hpp"
#include "core/problem.hpp"
#include "core/settings.hpp"
#include "runtime/commands.hpp"

namespace kelo {

class Coordinator;
struct CoordinatorState;

using CommandResult = tl::expected<nlohmann::json, Problem>;
using CommandTask = boost::asio::awaitable<CommandResult>;
using CoordinatorRef = std::shared_ptr<Coordinator>;

// The answer of a command that has no value of its own.
inline CommandResult null_answer() { return nlohmann::json(nullptr); }
// An operation's outcome as a command's answer: null when it did its work, else its problem.
inline CommandResult answer_of(const tl::expected<void, Problem>& done) {
  if (!done) return tl::unexpected(done.error());
  return null_answer();
}

// Settings: each change waits for the settings lock, writes settings.json, and only then
// replaces the held settings and publishes. A failed write changes nothing and answers
// ACTION_FAILED for SAVE_SETTINGS. `also`, when given, changes the rest of the state in the same
// section that takes the new settings, so no snapshot shows one without the other.
boost::asio::awaitable<tl::expected<void, Problem>> change_settings(
    CoordinatorRef c, std::function<void(Settings&)> change, std::function<void(CoordinatorState&)> also = {});
CommandTask select_server_command(CoordinatorRef c, std::string id);
CommandTask set_profile_name_command(CoordinatorRef c, std::optional<std::string> name);
CommandTask set_language_command(CoordinatorRef c, std::optional<Language> language);
enum class SettingFlag { AutoUpdate, AutoRestartSteam, AutoDownloadMods };
CommandTask set_flag_command(CoordinatorRef c, SettingFlag flag, bool on);
CommandTask set_ru_relay_command(CoordinatorRef c, bool on);
CommandTask set_vpn_bypass_command(CoordinatorRef c, bool on);
CommandTask set_battleye_relay_command(CoordinatorRef c, bool on);

// Steam.
CommandTask start_steam_command(CoordinatorRef c);
CommandTask restart_steam_command(CoordinatorRef c);
CommandTask decline_steam_restart_command(CoordinatorRef c);
CommandTask download_mods_command(CoordinatorRef c);
CommandTask open_workshop_command(CoordinatorRef c, std::string mod_id);

// Mods of the chosen server.
CommandTask check_mod_files_command(CoordinatorRef c, std::string mod_id);
CommandTask redownload_mod_command(CoordinatorRef c, std::string mod_id);
// "mod {id} files: [{faults}] ({bytes} bytes on disk, Steam recorded {Some(n) or None})"
std::string mod_check_line(std::string_view mod_id, const std::vector<ModFault>& faults, const ModScan& scan);

// Openers and the checkup.
CommandTask validate_game_command(CoordinatorRef c);
CommandTask open_downloads_command(CoordinatorRef c);
CommandTask open_config_command(CoordinatorRef c);
CommandTask open_log_command(CoordinatorRef c);
CommandTask open_community_command(CoordinatorRef c, Discord place);
CommandTask check_connection_command(CoordinatorRef c);
CommandTask fix_as_admin_command(CoordinatorRef c, Fix fix);
// The diagnostics report text, or "diagnostics timed out"; never a problem.
CommandTask get_diagnostics_command(CoordinatorRef c);

// The community site account and the play button.
CommandTask sign_in_command(CoordinatorRef c, Language language);
CommandTask sign_out_command(CoordinatorRef c);
CommandTask launch_command(CoordinatorRef c);

// News.
CommandTask mark_news_read_command(CoordinatorRef c, std::vector<std::string> ids);
CommandTask open_news_command(CoordinatorRef c, std::string id, Language language);

// Whether a Workshop id is 1 to 20 ASCII digits.
bool valid_workshop_id(std::string_view id);

// The two links of a chat place: the chat application's own, and the web form of the same place.
struct CommunityLinks {
  std::string app;
  std::string web;
};
CommunityLinks community_links(Discord place);

}  // namespace kelo
