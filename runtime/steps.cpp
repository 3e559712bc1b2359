/*
 * Wraps the launcher's blocking work, such as file access, child processes and network queries, so
 * that coroutines can await it without holding up the strand. The functions in `step` return
 * closures over copies of their arguments, which a runner calls later on the pool. The query and
 * launch functions put pool work under a retry policy, and most of those in `plain` await the pool
 * themselves and fold its failures into their result. Coordinator state is read on the coroutine's
 * side; what pool threads share, such as read marks, cached documents and the settings turn, is
 * guarded by mutexes.
 */
#include "runtime/steps.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/a2s_query.hpp"
#include "platform/desktop_opener.hpp"
#include "platform/detached_spawn.hpp"
#include "platform/game_facts.hpp"
#include "platform/launch_journal.hpp"
#include "platform/mod_files.hpp"
#include "platform/news_cache.hpp"
#include "platform/platform.hpp"
#include "platform/settings_file.hpp"
#include "platform/signin_key_store.hpp"
#include "platform/steam_account.hpp"
#include "platform/steam_login.hpp"
#include "platform/system_random.hpp"
#include "platform/revisions_file.hpp"
#include "platform/user_config_file.hpp"
#include "platform/workshop_helper.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/pool_step.hpp"

namespace kelo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Wraps a value as a step's success. When the value is itself a failure or an empty optional, the
// step still ends as done and the caller has to look inside.
template <class T>
tl::expected<T, std::string> ok(T value) {
  return tl::expected<T, std::string>(std::move(value));
}

// Turns success into none and a failure into its error, so that a failed write reaches the caller
// as a step's value and not as a failed step.
std::optional<IoError> error_of(const IoResult<void>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// Starts `command` detached, unless its run has already given up on it.
tl::expected<Nothing, std::string> start_detached(ChildCommand command, const std::stop_token& abandoned) {
  // A queued closure may get its thread only after its caller was told "timed out"; starting the
  // program then would act on a request already answered as failed.
  if (abandoned.stop_requested()) return tl::unexpected(std::string("abandoned"));
  if (auto started = spawn_detached(std::move(command)); !started) return tl::unexpected(started.error().text);
  return Nothing{};
}

// Works on its own copy of the command; without an argument the command comes back unchanged.
ChildCommand with_argument(ChildCommand command, std::optional<std::string> argument) {
  if (argument) command.args.push_back(std::move(*argument));
  return command;
}

// Who decides whether a settings save lands: its step replaces "settings.json" only while the
// save is still awaited, and the awaiter gives up at its limit only while the replacement has not
// begun; once it has, the answer is the replacement's outcome. So a save answered "timed out"
// before its replacement began never takes effect later (at the next start), and one answered as
// saved is on disk. A replacement still under way at twice the limit is answered "timed out" too,
// and may land afterwards: the step is told, so that the log can say so.
class SettingsSaveTurn {
 public:
  // The step, its new file written: false when the awaiter gave up.
  bool begin() {
    std::lock_guard lock(mutex_);
    // Checked and changed under one lock, so either this call or `give_up` wins, never both.
    if (phase_ == Phase::GivenUp) return false;
    phase_ = Phase::Replacing;
    return true;
  }
  // The step, the replacement's outcome known: true when the awaiter had already answered
  // "timed out".
  bool done(const IoResult<void>& replaced) {
    bool late = false;
    {
      std::lock_guard lock(mutex_);
      phase_ = Phase::Replaced;
      // Stored before the waiter is woken, so that `answer_at_limit` finds the phase and the
      // failure text together.
      if (!replaced) failure_ = replaced.error().text;
      // Read under the same lock that `answer_at_limit` writes it under: either the awaiter sees
      // the finished replacement, or this step sees that it was already answered.
      late = answered_;
    }
    // Sent after the lock is released, since the woken side takes the same mutex.
    replaced_.notify();
    return late;
  }
  // The awaiter at its limit: true when the step had not begun to replace the file (it never will).
  bool give_up() {
    std::lock_guard lock(mutex_);
    // Once a replacement has begun or ended it can no longer be called off, so the caller must
    // wait for its outcome instead.
    if (phase_ != Phase::Writing) return false;
    phase_ = Phase::GivenUp;
    return true;
  }
  // Lets the step tell a save that was called off from one that failed by itself.
  bool given_up() {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::GivenUp;
  }
  asio::awaitable<void> replaced() { return replaced_.wait(); }
  // The awaiter, answering at its end (once): the replacement's outcome once it is known (none
  // when saved, else the failure); else none, and marks the replacement as answered "timed out",
  // which it is told when it ends.
  std::optional<std::optional<std::string>> answer_at_limit() {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Replaced) {
      // True only for a replacement still under way. After `give_up` it stays false, because
      // nothing can land later that would need a log line.
      answered_ = phase_ == Phase::Replacing;
      return std::nullopt;
    }
    // The outer optional says that the outcome is known; the inner one is empty for a saved file
    // and holds the text for a failed one.
    return failure_;
  }

 private:
  // Moves from Writing to Replacing to Replaced, or from Writing to GivenUp, which is final
  // because `begin` refuses it.
  enum class Phase { Writing, Replacing, Replaced, GivenUp };
  // Guards the phase, the flag and the failure text, which the pool thread and the awaiting
  // coroutine both use.
  std::mutex mutex_;
  Phase phase_ = Phase::Writing;
  bool answered_ = false;
  std::optional<std::string> failure_;
  async::Notifier replaced_;
};

// Waits out the save's limit; then gives up, or, when the replacement had already begun, waits
// for its outcome (a rename), bounded by the limit once more.
asio::awaitable<void> settings_save_limit(std::shared_ptr<SettingsSaveTurn> turn) {
  // With a limit of 10 s, for example, a replacement begun at 9 s and done at 12 s is answered
  // with its outcome at 12 s; one that takes until 25 s is answered "timed out" at 20 s.
  asio::steady_timer timer(co_await asio::this_coro::executor, policy::STEP.timeout);
  co_await timer.async_wait(asio::use_awaitable);
  // Given up in time: the step will find this when it calls `begin`, so there is nothing left to
  // wait for.
  if (turn->give_up()) co_return;
  timer.expires_after(policy::STEP.timeout);
  auto replaced = turn->replaced();
  // Whichever comes first ends the wait. The result is not looked at here; the caller asks
  // `answer_at_limit` what happened.
  co_await (std::move(replaced) || timer.async_wait(asio::use_awaitable));
}

}  // namespace

namespace step {

// The qualified call is needed, because inside `step` the bare name would mean this factory and
// not the function that lists the processes.
BlockingStep<std::optional<ProcessList>> list_processes() {
  return [](const Platform&, std::stop_token) { return ok(kelo::list_processes()); };
}

// An empty value means that no Steam was found, which is an answer and not a failed step.
BlockingStep<std::optional<SteamInstall>> locate_steam() {
  return [](const Platform&, std::stop_token) { return ok(find_steam()); };
}

// Needs just the Steam root to look for the game; the closure keeps a copy of the whole
// installation, so the caller's may go away.
BlockingStep<std::optional<DayzInstall>> read_game_state(SteamInstall steam) {
  return [steam](const Platform&, std::stop_token) { return ok(find_dayz(steam.root)); };
}

BlockingStep<std::optional<std::string>> read_game_version(DayzInstall dayz) {
  return [dayz](const Platform&, std::stop_token) { return ok(kelo::read_game_version(dayz)); };
}

// The file is passed in by the caller and moved into the closure, which owns the path until the
// step has run.
BlockingStep<std::optional<std::uint64_t>> read_max_map_count(std::filesystem::path file) {
  return [file = std::move(file)](const Platform&, std::stop_token) { return ok(kelo::read_max_map_count(file)); };
}

// The login state comes back as a plain value, so this step has no error of its own to report.
BlockingStep<SteamLoginState> read_connection_log(SteamInstall steam) {
  return [steam](const Platform&, std::stop_token) { return ok(kelo::read_connection_log(steam)); };
}

BlockingStep<bool> check_battleye_files(DayzInstall dayz) {
  return [dayz](const Platform&, std::stop_token) { return ok(battleye_files_present(dayz)); };
}

BlockingStep<bool> check_mods_available(DayzInstall dayz) {
  return [dayz = std::move(dayz)](const Platform&, std::stop_token) mutable {
    dayz = DayzInstall{};
    return ok(false);
  };
}

// Looks up the given ids in the library that holds the game; both are copied, as the pool may run
// this after the caller has moved on.
BlockingStep<std::vector<WorkshopItem>> read_workshop_items(DayzInstall dayz, std::vector<std::string> ids) {
  return [dayz, ids](const Platform&, std::stop_token) { return ok(read_workshop_state(dayz.library, ids)); };
}

// Returned without `ok`, since the reader already answers with a value or an error text. A failed
// read therefore fails the step, which lets the Steam loop keep the account it knew instead of
// clearing it.
BlockingStep<std::optional<SteamAccount>> read_steam_account(SteamInstall steam) {
  return [steam](const Platform&, std::stop_token) { return kelo::read_steam_account(steam); };
}

BlockingStep<std::optional<std::string>> read_cover(std::string name) {
  return [name](const Platform& p, std::stop_token) { return ok(load_cover(p, name)); };
}

// A cover that could not be written is the step's value: none when it was saved, else the error.
// The caller has to check both the run's end and this value.
BlockingStep<std::optional<IoError>> write_cover(std::string name, std::string bytes) {
  return [name, bytes](const Platform& p, std::stop_token) { return ok(error_of(save_cover(p, name, bytes))); };
}

// `keep` names the covers to spare, not those to remove.
BlockingStep<std::optional<IoError>> prune_covers(std::vector<std::string> keep) {
  return [keep](const Platform& p, std::stop_token) { return ok(error_of(kelo::prune_covers(p, keep))); };
}

// Answers with the subset of `names` that has a cover on disk; names given twice appear once, and
// no names give an empty set.
BlockingStep<std::set<std::string>> find_cached_covers(std::vector<std::string> names) {
  return [names](const Platform& p, std::stop_token) {
    std::set<std::string> found;
    for (const auto& name : names)
      if (has_cover(p, name)) found.insert(name);
    return ok(std::move(found));
  };
}

// A cache that cannot be read is carried inside the value, so the caller can tell it from a step
// that timed out.
BlockingStep<IoResult<std::optional<std::string>>> read_cached_news(NewsSource source) {
  return [source](const Platform& p, std::stop_token) { return ok(load_news_document(p, source)); };
}

// The text is optional and passed on as it is, an empty one included.
BlockingStep<std::optional<IoError>> save_news_document(NewsSource source, std::optional<std::string> text) {
  return [source, text](const Platform& p, std::stop_token) {
    return ok(error_of(kelo::save_news_document(p, source, text)));
  };
}

BlockingStep<std::optional<IoError>> save_read_marks(std::shared_ptr<Coordinator> coordinator) {
  // The marks as they stand now; the step may run after later ones were taken.
  const ReadState read = coordinator->state().news.read;
  // Numbers the copies in the order they were taken, which is not always the order in which the
  // pool runs them.
  const std::uint64_t taken = ++coordinator->files.read_marks_taken;
  return [coordinator, read, taken](const Platform& p, std::stop_token) {
    // Held across the check and the write, so that two saves cannot interleave between the two.
    std::lock_guard marks(coordinator->files.read_marks);
    // If copies 5 and 6 were taken and 6 ran first, the mark stands at 6 and copy 5 is dropped as
    // a success; writing it would bring back older marks.
    if (coordinator->files.read_marks_written > taken) return ok(std::optional<IoError>());
    coordinator->files.read_marks_written = taken;
    return ok(error_of(save_read_state(p, read)));
  };
}

// Names the launch by its start time, so that a clear arriving late is aimed at that launch's
// entry and not at a newer one.
BlockingStep<std::optional<IoError>> clear_launch_journal_if_same(std::shared_ptr<RuntimeContext> context,
                                                                  std::uint64_t started_unix) {
  return [context, started_unix](const Platform& p, std::stop_token) {
    return ok(error_of(kelo::clear_launch_journal_if_same(p, context->files.journal, started_unix)));
  };
}

// The closure holds the context, not just its journal member, so the journal object is still alive
// whenever the pool gets to it.
BlockingStep<std::optional<IoError>> save_launch_journal(std::shared_ptr<RuntimeContext> context, LaunchIntent intent) {
  return [context, intent](const Platform& p, std::stop_token) {
    return ok(error_of(kelo::save_launch_journal(p, context->files.journal, intent)));
  };
}

// The id is looked up under the library that holds the game, the same place `read_workshop_items`
// uses.
BlockingStep<ModScan> mod_file_scan(DayzInstall dayz, std::string id) {
  return [dayz, id](const Platform&, std::stop_token) { return ok(scan_mod_files(dayz.library, id)); };
}

// Has two layers of failure: the run may time out, or it may end properly with an error inside
// because the system gave no random bytes. A caller must check both before using the value.
BlockingStep<tl::expected<std::vector<std::uint8_t>, std::string>> random_bytes() {
  return [](const Platform&, std::stop_token) {
    std::vector<std::uint8_t> bytes(64);
    tl::expected<std::vector<std::uint8_t>, std::string> value = bytes;
    if (auto filled = random_token(bytes); !filled) {
      // Replaces the buffer by the error, so bytes that were not filled never leave the step as a
      // result.
      value = tl::unexpected(filled.error());
    } else {
      value = std::move(bytes);
    }
    return ok(std::move(value));
  };
}

// A port that cannot be bound comes back as an error inside the value, and the run itself still
// counts as done.
BlockingStep<tl::expected<CallbackListener, std::string>> bind_signin_port() {
  return [](const Platform&, std::stop_token) {
    return ok(bind_callback_listener());
  };
}

// On success the caller owns the helper through the pointer; `stop_workshop_helper` is the
// matching end.
BlockingStep<IoResult<std::unique_ptr<WorkshopHelper>>> start_workshop_helper(DayzInstall dayz,
                                                                                              std::vector<std::string> ids) {
  return [dayz, ids](const Platform&, std::stop_token) {
    return ok(run_workshop_helper(dayz.game_dir, ids));
  };
}

BlockingStep<CachedPassports> read_passports(std::shared_ptr<Coordinator> coordinator, std::string server_id,
                                             bool skip_old) {
  return [coordinator, server_id, skip_old](const Platform& p, std::stop_token) {
    // One lock for both loads, so a writer that takes the same lock cannot change the documents
    // between them.
    std::lock_guard documents(coordinator->files.documents);
    CachedPassports found;
    found.current = load_cached_passport(p, server_id);
    // Left empty when the caller skips it, which looks the same as an old passport that was not
    // found.
    if (!skip_old) found.old = load_old_cached_passport(p, server_id);
    return ok(std::move(found));
  };
}

// Runs Steam's own command with "-shutdown". Done means that the command was started, not that
// Steam has gone; `close_steam` watches for that.
BlockingStep<Nothing> shutdown_steam(SteamInstall steam) {
  return [steam](const Platform&, std::stop_token abandoned) {
    return start_detached(with_argument(steam_command(steam), "-shutdown"), abandoned);
  };
}

// The same command without an argument. Success tells that the process was started, not that Steam
// is ready.
BlockingStep<Nothing> start_steam_client(SteamInstall steam) {
  return [steam](const Platform&, std::stop_token abandoned) {
    return start_detached(steam_command(steam), abandoned);
  };
}

// The link travels as one argument of its own and not through a shell, so its characters need no
// quoting.
BlockingStep<Nothing> open_steam_uri(SteamInstall steam, std::string link) {
  return [steam, link](const Platform&, std::stop_token abandoned) {
    return start_detached(with_argument(steam_command(steam), link), abandoned);
  };
}

BlockingStep<Nothing> open_servers_file() {
  return [](const Platform& p, std::stop_token abandoned) -> tl::expected<Nothing, std::string> {
    // The file is made sure of first, so that the desktop has something to open; if that fails,
    // its error text is the step's.
    auto path = ensure_user_config_file(p.data_dir);
    if (!path) return tl::unexpected(path.error().text);
    return start_detached(ChildCommand{"xdg-open", {path->string()}, {}}, abandoned);
  };
}

BlockingStep<Nothing> open_path() {
  return [](const Platform& p, std::stop_token abandoned) -> tl::expected<Nothing, std::string> {
    const std::filesystem::path path = p.log.path;
    std::error_code ec;
    // The overload with `ec` does not throw. A path whose status cannot be read is treated like a
    // missing one, and the creation below then reports the real obstacle.
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
      // A bare file name has no parent, and creating directories for an empty path would not
      // succeed.
      if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return tl::unexpected(io_error_from_errno(ec.value()).text);
      }
      // Appending creates a missing file and never shortens an existing one.
      std::ofstream touch(path, std::ios::app);
      if (!touch) return tl::unexpected(io_error_from_errno(errno).text);
    }
    return start_detached(ChildCommand{"xdg-open", {path.string()}, {}}, abandoned);
  };
}

// Passes both forms of the link on, and reports the opener's error text when neither could be
// handed over.
BlockingStep<Nothing> open_with_handler(std::string app_link, std::string https_form) {
  return [app_link, https_form](const Platform&, std::stop_token) -> tl::expected<Nothing, std::string> {
    if (auto opened = open_app_link(app_link, https_form); !opened) return tl::unexpected(opened.error().text);
    return Nothing{};
  };
}

// Looks at the token before opening, as `start_detached` does for the commands that start a
// program.
BlockingStep<Nothing> open_https_url(std::string link) {
  return [link](const Platform&, std::stop_token abandoned) -> tl::expected<Nothing, std::string> {
    // The player was already told that it failed.
    if (abandoned.stop_requested()) return tl::unexpected(std::string("abandoned"));
    if (auto opened = open_https_link(link); !opened) return tl::unexpected(opened.error().text);
    return Nothing{};
  };
}

}  // namespace step

namespace {

// One try of a query on the pool: the value, or the try's error text.
template <class T, class F>
Attempt<T> pool_attempt(std::shared_ptr<Coordinator> coordinator, std::string name, F work) {
  // Captures by copy, because the retry runner may call the attempt more than once; each call puts
  // a new run of `work` on the pool.
  return [coordinator, name, work]() -> asio::awaitable<tl::expected<T, std::string>> {
    auto run = pool_run<tl::expected<T, std::string>>(coordinator->pool(), name, work);
    auto result = co_await std::move(run);
    // This is the pool's own failure; an error returned by `work` stays inside the value and is
    // passed on by the next line.
    if (!result) co_return tl::unexpected(std::move(result.error()));
    co_return std::move(*result);
  };
}

}  // namespace

asio::awaitable<RunOutcome<std::map<std::string, WorkshopDetails>>> workshop_details(
    std::shared_ptr<Coordinator> coordinator, std::vector<std::string> ids) {
  using Details = std::map<std::string, WorkshopDetails>;
  // Asks for all the ids in one request, so a retry asks for the whole set again and there is no
  // partial result.
  auto attempt = pool_attempt<Details>(coordinator, "workshop details",
                                       [ids](std::stop_token) -> tl::expected<Details, std::string> {
                                         auto details = fetch_workshop_details(ids);
                                         if (!details) return tl::unexpected(std::string("no answer"));
                                         return std::move(*details);
                                       });
  // The coordinator's stop signal is handed to the retry run, so that these lookups need not
  // outlast the application's stop.
  auto run = run_with_retry(policy::RETRY_ONCE, coordinator->stop, std::move(attempt));
  co_return co_await std::move(run);
}

// The query's own error text is passed through as that of the try, unlike the Workshop lookup with
// its fixed "no answer".
asio::awaitable<RunOutcome<ServerInfo>> a2s_info(std::shared_ptr<Coordinator> coordinator, std::string host,
                                                 std::uint16_t port) {
  auto attempt = pool_attempt<ServerInfo>(coordinator, "server query",
                                          [host, port](std::stop_token) { return query_info(host, port); });
  auto run = run_with_retry(policy::QUICK, coordinator->stop, std::move(attempt));
  co_return co_await std::move(run);
}

// Gets the server's info and its mods in one attempt, so a retry repeats both and the two parts
// come from the same try.
asio::awaitable<RunOutcome<InfoAndMods>> a2s_info_and_rules(std::shared_ptr<Coordinator> coordinator,
                                                            std::string host, std::uint16_t port) {
  auto attempt = pool_attempt<InfoAndMods>(coordinator, "server query",
                                           [host, port](std::stop_token) { return query_info_and_mods(host, port); });
  auto run = run_with_retry(policy::QUICK, coordinator->stop, std::move(attempt));
  co_return co_await std::move(run);
}

// Both conditions must hold: the configuration is the one the request was made under, and the
// verdict on its passport is not stale. Reads the state, so it belongs on the strand.
bool game_start_still_wanted(const CoordinatorState& s, const GameStartRequest& request) {
  return s.config_generation == request.config_generation &&
         !passport_verdict_stale(s, request.server_id, request.passport);
}

// Blocks, so it is run on the pool. Builds the command first and starts it detached; a failure of
// either part comes back as text.
tl::expected<GameStartAnswer, std::string> start_game_process(const GameStart& start) {
  auto command = start_game(start);
  if (!command) return tl::unexpected(std::move(command.error()));
  // Copied before the command is moved away, because the error text below still names the program.
  const std::string program = command->program;
  if (auto started = spawn_detached(std::move(*command)); !started)
    return tl::unexpected(fmt::format("{}: {}", program, started.error().text));
  return GameStartAnswer::Started;
}

// Checks the request on the coroutine's side and starts the process on the pool, under the limit
// the caller chose.
asio::awaitable<RunOutcome<GameStartAnswer>> launch_game(std::shared_ptr<Coordinator> coordinator,
                                                         GameStartRequest request, RetryPolicy limit) {
  // The try ignores the run giving up: the launch already stands (launching, journal written),
  // so a slow mod link still ends in Steam being asked, and the launch watch follows the game.
  Attempt<GameStartAnswer> attempt = [coordinator, request]() -> asio::awaitable<tl::expected<GameStartAnswer, std::string>> {
    // Checked at the start of the try, as the state may have changed since the request was made.
    // NotStarted is a value and not an error, so the caller can tell a dropped start from a failed
    // one.
    if (!game_start_still_wanted(coordinator->state(), request)) co_return GameStartAnswer::NotStarted;
    std::string name = "game start";
    // Takes just the start data along, so the pool thread has no need of the coordinator's state.
    auto work = [start = request.start](std::stop_token) { return start_game_process(start); };
    auto run = pool_run<tl::expected<GameStartAnswer, std::string>>(coordinator->pool(), std::move(name), std::move(work));
    auto result = co_await std::move(run);
    if (!result) co_return tl::unexpected(std::move(result.error()));
    co_return std::move(*result);
  };
  // Nothing fires this signal: the game start is bounded only by its time limit.
  StopSignal fresh;
  auto run = run_with_retry(limit, std::move(fresh), std::move(attempt));
  co_return co_await std::move(run);
}

namespace plain {

// Races the write on the pool against the two-stage limit and answers none when the file was
// saved. The settings are taken by value, so later changes in the state do not reach a save under
// way.
asio::awaitable<std::optional<SettingsSaveFailure>> save_settings(Coordinator& coordinator, Settings settings,
                                                                  std::optional<SettingsAside> set_aside_first) {
  auto platform = coordinator.platform;
  // Shared by the pool work and the limit, and kept alive by whichever ends last, as the work may
  // outlast this coroutine.
  auto turn = std::make_shared<SettingsSaveTurn>();
  // Weak, so that a save stuck on a slow disk does not keep the coordinator alive.
  std::weak_ptr<Coordinator> owner = coordinator.shared_from_this();
  Strand strand = coordinator.strand();
  auto work = [platform, settings, set_aside_first, turn, owner,
               strand](std::stop_token) -> std::optional<SettingsSaveFailure> {
    if (set_aside_first) {
      // The unusable or unread file is moved away before the new one is written; if that fails,
      // the save ends here and the file stays where it was.
      if (auto moved = set_aside_settings(*platform, *set_aside_first); !moved) {
        const bool unread = *set_aside_first == SettingsAside::Unread;
        SettingsSaveFailure failure{fmt::format("settings.json {} at start and was not moved aside: {}",
                                                unread ? "could not be read" : "was unusable", moved.error().text),
                                    write_fault_of(moved.error())};
        // A file not read must first be made readable again: the player may want it back.
        if (moved.error().kind == IoErrorKind::AlreadyExists)
          failure.folder_fault = unread ? FolderFault::UnreadNamesTaken : FolderFault::NamesTaken;
        return failure;
      }
      // The file is aside, whatever comes of this save: no later one moves anything again.
      asio::post(strand, [owner] {
        if (auto c = owner.lock()) c->state().settings_aside.reset();
      });
    }
    // `begin` is the gate just before the replacement and `done` the report just after it; the
    // save gets them as callbacks because it alone knows when that moment comes.
    const SettingsReplaceTurn replace{[turn] { return turn->begin(); },
                                      [turn, platform](const IoResult<void>& replaced) {
                                        // The player was told this save failed, and sees its choice after the next start.
                                        if (turn->done(replaced) && replaced)
                                          log_line(*platform, "settings: a save answered as timed out landed later");
                                      }};
    if (auto saved = kelo::save_settings(*platform, settings, &replace); !saved) {
      // A save that failed because the awaiter gave up has nobody left to read its error, so it
      // leaves a log line.
      if (turn->given_up()) log_line(*platform, "settings: a save answered as timed out was dropped before it replaced settings.json");
      return SettingsSaveFailure{saved.error().text, write_fault_of(saved.error())};
    }
    return std::nullopt;
  };
  auto run = pool_run<std::optional<SettingsSaveFailure>>(coordinator.pool(), "save settings", std::move(work));
  auto limit = settings_save_limit(turn);
  auto race = co_await (std::move(run) || std::move(limit));
  // The work finished first, so its own answer holds, including the fault details that the other
  // branch does not have.
  if (race.index() == 0) {
    auto& ran = std::get<0>(race);
    // The pool itself failed to run the work, so there is no write fault to name.
    if (!ran) co_return SettingsSaveFailure{std::move(ran.error()), std::nullopt};
    co_return std::move(*ran);
  }
  // A replacement still under way after twice the limit may yet land: a rename that long is a
  // file system that stopped answering, and the answer cannot wait for it.
  if (auto outcome = turn->answer_at_limit()) {
    // The limit can win although the replacement is complete, because its end also wakes the
    // limit. The known outcome then counts: an empty inner value means saved.
    if (!*outcome) co_return std::nullopt;
    co_return SettingsSaveFailure{std::move(**outcome), std::nullopt};
  }
  co_return SettingsSaveFailure{std::string(step_timed_out), std::nullopt};
}

// Answers none on success and a text otherwise; the pool's failure and the store's own error both
// become that text. An empty `key` is passed to the store as it is.
asio::awaitable<std::optional<std::string>> store_signin_key(Coordinator& coordinator, std::optional<std::string> key) {
  std::shared_ptr<const Platform> platform = coordinator.platform;
  auto run = run_pool_step<tl::expected<void, std::string>>(
      coordinator.pool(), "store sign-in key",
      [platform, key = std::move(key)](std::stop_token) { return kelo::store_signin_key(*platform, key); });
  auto result = co_await std::move(run);
  if (!result) co_return std::move(result.error());
  if (!*result) co_return std::move(result->error());
  co_return std::nullopt;
}

// Both kinds of failure, that of the pool and that of the removal, come out as one error text.
asio::awaitable<tl::expected<void, std::string>> forget_workshop_item(Coordinator& coordinator, DayzInstall dayz,
                                                                      std::string id) {
  auto run = run_pool_step<tl::expected<void, std::string>>(
      coordinator.pool(), "forget Workshop item",
      [dayz, id](std::stop_token) { return kelo::forget_workshop_item(dayz.library, id); });
  auto result = co_await std::move(run);
  if (!result) co_return tl::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

// The closure shares the helper, so it exists until the stop has run even if the caller drops its
// own pointer. The outcome is not reported.
asio::awaitable<void> stop_workshop_helper(Coordinator& coordinator, std::shared_ptr<WorkshopHelper> helper) {
  auto run = run_pool_step<Nothing>(coordinator.pool(), "stop Workshop helper", [helper](std::stop_token) {
    // A null helper is accepted and makes this a run that does nothing.
    if (helper) kelo::stop_workshop_helper(*helper);
    return Nothing{};
  });
  co_await std::move(run);
}

asio::awaitable<std::optional<std::vector<CrashDumpEntry>>> list_crash_dumps(Coordinator& coordinator,
                                                                             DayzInstall dayz) {
  auto run = run_pool_step<std::optional<std::vector<CrashDumpEntry>>>(
      coordinator.pool(), "list crash dumps", [dayz](std::stop_token) { return kelo::list_crash_dumps(dayz); });
  auto result = co_await std::move(run);
  // A pool failure and a listing that gave nothing both become none.
  co_return result ? std::move(*result) : std::nullopt;
}

asio::awaitable<ProbeResult> probe_server_alive(Coordinator& coordinator, std::string host, std::uint16_t port) {
  auto run = run_pool_step<ProbeResult>(coordinator.pool(), "server probe",
                                  [host, port](std::stop_token) { return probe_alive(host, port); });
  auto result = co_await std::move(run);
  // When the pool gives no result, the default `ProbeResult` stands in, so the caller always gets
  // one and is not told of the failure.
  co_return result.value_or(ProbeResult{});
}

asio::awaitable<LinkSample> sample_server_link(Coordinator& coordinator, std::optional<std::string> host,
                                               std::uint16_t port) {
  // Without a host there is nothing to probe, and the sample stays empty without using a pool
  // thread.
  if (!host) co_return LinkSample{};
  auto run = run_pool_step<LinkSample>(coordinator.pool(), "server link sample", [host, port](std::stop_token) {
    LinkSample sample;
    for (int i = 0; i < 20; ++i) {
      // No pause before the first probe, so twenty probes have nineteen pauses, 2.85 s in all.
      // With up to 32 s of probing that leaves about 25 s of the limit for the lookup.
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
      sample.probes.push_back(probe_alive(*host, port));
    }
    const bool lost = std::any_of(sample.probes.begin(), sample.probes.end(), [](const ProbeResult& p) { return !p.alive; });
    // Looked up only when at least one probe went unanswered; with all twenty alive the address is
    // left unset.
    if (lost) sample.address = resolve_host(*host);
    return sample;
  }, std::chrono::seconds(60));  // twenty probes of at most 1.6 s each, and a lookup
  auto result = co_await std::move(run);
  co_return result.value_or(LinkSample{});
}

// Resolves the host and asks for the interface in one pool run, as both calls may block. None
// covers a failed lookup, an unknown route and a failed run alike.
asio::awaitable<std::optional<std::string>> read_route(Coordinator& coordinator, std::string host) {
  auto run = run_pool_step<std::optional<std::string>>(coordinator.pool(), "read route",
                                                 [host](std::stop_token) -> std::optional<std::string> {
                                                   auto address = resolve_host(host);
                                                   if (!address) return std::nullopt;
                                                   return route_interface(*address);
                                                 });
  auto result = co_await std::move(run);
  co_return result ? std::move(*result) : std::nullopt;
}

// None when the counters cannot be read or the run fails; it should not be taken for counters at
// zero.
asio::awaitable<std::optional<AdapterCounters>> read_adapter_counters(Coordinator& coordinator, std::string name) {
  auto run = run_pool_step<std::optional<AdapterCounters>>(coordinator.pool(), "read adapter counters",
                                                     [name](std::stop_token) { return adapter_counters(name); });
  auto result = co_await std::move(run);
  co_return result ? std::move(*result) : std::nullopt;
}

asio::awaitable<std::optional<std::string>> read_hosts_file(Coordinator& coordinator) {
  auto run = run_pool_step<std::optional<std::string>>(coordinator.pool(), "read hosts file",
                                                 [](std::stop_token) { return kelo::read_hosts_file(); });
  auto result = co_await std::move(run);
  co_return result ? std::move(*result) : std::nullopt;
}

// Blocks while the resolver works, so coroutines should go through `resolve_ipv4`.
std::optional<IpAddress> resolve_ipv4_now(const std::string& host) {
  if (auto literal = parse_ip_address(host)) {
    // An address written out needs no lookup, and an IPv6 one has no IPv4 form to offer, so it
    // ends as none.
    if (literal->v6) return std::nullopt;
    return literal;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps the resolver from listing the same address once for each type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // On failure no list was handed out, so there is nothing to free on this way out.
  if (getaddrinfo(host.c_str(), "0", &hints, &found) != 0) return std::nullopt;
  std::optional<IpAddress> first;
  // Stops at the first IPv4 entry: a list of one IPv6 address followed by two IPv4 ones gives the
  // first of those two.
  for (addrinfo* a = found; a && !first; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    IpAddress address;
    std::memcpy(address.bytes.data(), &in->sin_addr, 4);
    first = address;
  }
  // Reached with or without a match; `first` holds its own copy of the bytes, so it outlives the
  // list.
  freeaddrinfo(found);
  return first;
}

// The resolver offers no short time limit of its own here, so the wait for it is bounded instead,
// and a late answer is dropped.
asio::awaitable<std::optional<IpAddress>> resolve_ipv4(Coordinator& coordinator, std::string host,
                                                       std::chrono::milliseconds deadline) {
  auto lookup = pool_run<std::optional<IpAddress>>(coordinator.pool(), "resolve address",
                                                  [host](std::stop_token) { return resolve_ipv4_now(host); });
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto race = std::move(lookup) || timer.async_wait(asio::use_awaitable);
  auto result = co_await std::move(race);
  if (result.index() != 0) co_return std::nullopt;  // the lookup goes on unobserved
  auto& answer = std::get<0>(result);
  // A failed run and a host without an IPv4 address both come out as none, the same as a missed
  // deadline.
  co_return answer ? std::move(*answer) : std::nullopt;
}

}  // namespace plain

}  // namespace kelo
