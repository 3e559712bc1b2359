// The coordinator's blocking work, one small step per operation: each owns its input, runs on
// one pool thread and hands back the operation's answer. Most go through the retry runner
// (`run_blocking_step` under STEP, or `run_user_action_step` under USER_ACTION); four have
// attempt operations of their own; a few are plain calls handed to the pool once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "core/a2s.hpp"
#include "core/launch_intent.hpp"
#include "core/news_read.hpp"
#include "core/readiness_record.hpp"
#include "core/settings.hpp"
#include "core/steam_logs.hpp"
#include "platform/crash_dump_entry.hpp"
#include "platform/dayz_install.hpp"
#include "platform/game_start.hpp"
#include "platform/io_error.hpp"
#include "core/mod_files.hpp"
#include "core/feed_records.hpp"
#include "platform/a2s_query.hpp"
#include "platform/network_facts.hpp"
#include "platform/process_list.hpp"
#include "platform/settings_file.hpp"
#include "platform/signed_file.hpp"
#include "platform/signin_callback_server.hpp"
#include "platform/steam_install.hpp"
#include "platform/workshop_items.hpp"
#include "runtime/coordinator_state.hpp"
#include "runtime/retry.hpp"

namespace kelo {

class Coordinator;
class RuntimeContext;
struct WorkshopHelper;

namespace step {

// Steps run through `run_blocking_step` under STEP (the file scan under MOD_CHECK). Failures of
// the work are part of the value; `read_steam_account` alone fails its try with the error text.
BlockingStep<std::optional<ProcessList>> list_processes();
BlockingStep<std::optional<SteamInstall>> locate_steam();
BlockingStep<std::optional<DayzInstall>> read_game_state(SteamInstall steam);
BlockingStep<std::optional<std::string>> read_game_version(DayzInstall dayz);
BlockingStep<std::optional<std::uint64_t>> read_max_map_count(std::filesystem::path file);
BlockingStep<SteamLoginState> read_connection_log(SteamInstall steam);
BlockingStep<bool> check_battleye_files(DayzInstall dayz);
// The Workshop download is not offered on this system: always false, nothing is read.
BlockingStep<bool> check_mods_available(DayzInstall dayz);
BlockingStep<std::vector<WorkshopItem>> read_workshop_items(DayzInstall dayz, std::vector<std::string> ids);
BlockingStep<std::optional<SteamAccount>> read_steam_account(SteamInstall steam);
BlockingStep<std::optional<std::string>> read_cover(std::string name);
BlockingStep<std::optional<IoError>> write_cover(std::string name, std::string bytes);
BlockingStep<std::optional<IoError>> prune_covers(std::vector<std::string> keep);
BlockingStep<std::set<std::string>> find_cached_covers(std::vector<std::string> names);
BlockingStep<IoResult<std::optional<std::string>>> read_cached_news(NewsSource source);
BlockingStep<std::optional<IoError>> save_news_document(NewsSource source, std::optional<std::string> text);
// Under the read-marks mutex: copies the marks out of the state, then writes them.
BlockingStep<std::optional<IoError>> save_read_marks(std::shared_ptr<Coordinator> coordinator);
// Under the journal mutex: removes the journal unless it records another launch.
BlockingStep<std::optional<IoError>> clear_launch_journal_if_same(std::shared_ptr<RuntimeContext> context,
                                                                  std::uint64_t started_unix);
BlockingStep<std::optional<IoError>> save_launch_journal(std::shared_ptr<RuntimeContext> context, LaunchIntent intent);
BlockingStep<ModScan> mod_file_scan(DayzInstall dayz, std::string id);
// 64 bytes from the system's random source, or "no system randomness".
BlockingStep<tl::expected<std::vector<std::uint8_t>, std::string>> random_bytes();
BlockingStep<tl::expected<CallbackListener, std::string>> bind_signin_port();
BlockingStep<IoResult<std::unique_ptr<WorkshopHelper>>> start_workshop_helper(DayzInstall dayz,
                                                                                              std::vector<std::string> ids);

// Under the documents mutex: the server's cached passport, and unless skipped the one in the
// folder earlier versions used.
struct CachedPassports {
  IoResult<std::optional<SignedDocument>> current = std::nullopt;
  std::optional<IoResult<std::optional<SignedDocument>>> old;
};
BlockingStep<CachedPassports> read_passports(std::shared_ptr<Coordinator> coordinator, std::string server_id,
                                             bool skip_old);

// User-action steps, through `run_user_action_step` under USER_ACTION. Their error is the
// system's text of the failed start, or the operation's own. The Steam commands start nothing
// once their run has given up on them.
BlockingStep<Nothing> shutdown_steam(SteamInstall steam);
BlockingStep<Nothing> start_steam_client(SteamInstall steam);
BlockingStep<Nothing> open_steam_uri(SteamInstall steam, std::string link);
BlockingStep<Nothing> open_servers_file();
BlockingStep<Nothing> open_path();
BlockingStep<Nothing> open_with_handler(std::string app_link, std::string https_form);
BlockingStep<Nothing> open_https_url(std::string link);

}  // namespace step

// Steps with an attempt operation of their own.

// RETRY_ONCE with the coordinator's stop signal; a try without an answer fails with "no answer".
boost::asio::awaitable<RunOutcome<std::map<std::string, WorkshopDetails>>> workshop_details(
    std::shared_ptr<Coordinator> coordinator, std::vector<std::string> ids);
// QUICK with the coordinator's stop signal; a failed try carries the query's text.
boost::asio::awaitable<RunOutcome<ServerInfo>> a2s_info(std::shared_ptr<Coordinator> coordinator, std::string host,
                                                        std::uint16_t port);
boost::asio::awaitable<RunOutcome<InfoAndMods>> a2s_info_and_rules(std::shared_ptr<Coordinator> coordinator,
                                                                   std::string host, std::uint16_t port);

// What starting the game needs, and what the preparation saw, to refuse a start the world has
// moved past.
struct GameStartRequest {
  GameStart start;
  std::uint64_t config_generation = 0;
  std::string server_id;
  PassportState passport;
};

enum class GameStartAnswer { Started, NotStarted };

// USER_ACTION (or `limit`) with a fresh stop signal. Not started when the server list or relay
// setting changed since the preparation, or when the verdict is out of date. A try still under way
// when the run gives up goes on and may start the game: the launch watch decides what came of it.
// A failed try carries start_game's text or "{program}: {system text}".
boost::asio::awaitable<RunOutcome<GameStartAnswer>> launch_game(std::shared_ptr<Coordinator> coordinator,
                                                                GameStartRequest request,
                                                                RetryPolicy limit = policy::USER_ACTION);
// Whether a start prepared as `request` may still go ahead, read on the strand just before each
// try: the configuration is the one it was prepared under and its verdict still stands.
bool game_start_still_wanted(const CoordinatorState& state, const GameStartRequest& request);
// Asks Steam to start the game, on a pool thread: Started, or the try's error text.
tl::expected<GameStartAnswer, std::string> start_game_process(const GameStart& start);

// Plain calls: handed to the pool once and awaited at most the step limit (`run_pool_step`); a
// step that fails on the pool gives the pool's text, one past the limit "timed out".
namespace plain {

// Writes the sign-in key, or removes it (none); the failure's text. Sign-in and sign-out share
// the step's name, so that neither starts while a write of the other still hangs.
boost::asio::awaitable<std::optional<std::string>> store_signin_key(Coordinator& coordinator,
                                                                    std::optional<std::string> key);

// Why a settings save failed: the text for the answer and the log, and, when the data folder
// refused a write or a move aside (or every name a kept copy may take is taken there), what the
// player can end in that folder.
struct SettingsSaveFailure {
  std::string text;
  std::optional<FolderFault> folder_fault;
};

// With `set_aside_first`, "settings.json" (not read or not kept at start) is moved aside before
// the write, and the coordinator's mark of it is cleared on its strand as soon as it is; when it
// cannot be, nothing is written and the answer says why. Bounded by the step limit: a save
// answered "timed out" before its replacement began never replaces the file afterwards; one whose
// replacement was still under way at twice the limit may, and is logged when it does.
boost::asio::awaitable<std::optional<SettingsSaveFailure>> save_settings(
    Coordinator& coordinator, Settings settings, std::optional<SettingsAside> set_aside_first = std::nullopt);
boost::asio::awaitable<tl::expected<void, std::string>> forget_workshop_item(Coordinator& coordinator, DayzInstall dayz,
                                                                             std::string id);
boost::asio::awaitable<void> stop_workshop_helper(Coordinator& coordinator, std::shared_ptr<WorkshopHelper> helper);
boost::asio::awaitable<std::optional<std::vector<CrashDumpEntry>>> list_crash_dumps(Coordinator& coordinator,
                                                                                    DayzInstall dayz);
boost::asio::awaitable<ProbeResult> probe_server_alive(Coordinator& coordinator, std::string host, std::uint16_t port);

struct LinkSample {
  std::vector<ProbeResult> probes;
  std::optional<IpAddress> address;  // looked up only when a probe was lost
};
boost::asio::awaitable<LinkSample> sample_server_link(Coordinator& coordinator, std::optional<std::string> host,
                                                      std::uint16_t port);
boost::asio::awaitable<std::optional<std::string>> read_route(Coordinator& coordinator, std::string host);
boost::asio::awaitable<std::optional<AdapterCounters>> read_adapter_counters(Coordinator& coordinator, std::string name);
boost::asio::awaitable<std::optional<std::string>> read_hosts_file(Coordinator& coordinator);
// The first IPv4 address of the host (a literal is used as it is); none when there is none or
// the lookup takes longer than `deadline`, so a hung resolver cannot hold a lock for ever.
boost::asio::awaitable<std::optional<IpAddress>> resolve_ipv4(Coordinator& coordinator, std::string host,
                                                              std::chrono::milliseconds deadline);

// The lookup itself.
std::optional<IpAddress> resolve_ipv4_now(const std::string& host);

}  // namespace plain

}  // namespace kelo
