/*
 * Gathers the facts that decide whether the player can go onto one server and turns them into a
 * verdict or a launch plan. refresh_readiness asks in sequence for the passport, the Steam and
 * DayZ installs, the server's answer, the mods, the processes and the sign-in log, then hands all
 * of it to decide_readiness. Most blocking steps go through step_value, so a step that fails
 * yields none and each fact has its own fallback. Answers, mod details and the sign-in watch stay
 * in readiness_memory between passes. Coordinator state can change during a wait, so it is fetched
 * again after one.
 */
#include "runtime/readiness_refresh.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/connect_arguments.hpp"
#include "core/version.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/passport_check.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

// The parse has to use up the whole string: for "123/x" it stops at the slash and the id is
// refused. 18446744073709551615 still fits, one more is out of range and refused. Leading zeros
// are accepted.
bool admissible_mod_id(std::string_view id) {
  if (id.empty()) return false;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  return ec == std::errc() && end == id.data() + id.size() && id.find_first_not_of("0123456789") == id.npos;
}

// Falls back to the server's own host when the relay is chosen but its address is missing or
// empty.
std::string connect_host(const Server& server, bool ru_relay, const std::optional<std::string>& relay_address) {
  if (ru_relay && relay_address && !relay_address->empty()) return *relay_address;
  return server.host;
}

namespace {

// None stands for every run that did not end as Done, whatever the cause. Where T is itself an
// optional, the outer level tells whether the step answered and the inner one what it found, so
// callers must test both.
template <class T>
asio::awaitable<std::optional<T>> step_value(Coordinator& coordinator, std::string name, BlockingStep<T> step) {
  auto run = run_blocking_step<T>(coordinator.step_runner(), policy::STEP, std::move(name), std::move(step));
  auto outcome = co_await std::move(run);
  if (outcome.end != RunEnd::Done || !outcome.value) co_return std::nullopt;
  co_return std::move(*outcome.value);
}

std::optional<Admission> recent_admission(const CoordinatorState& s, const std::string& id, std::uint64_t now) {
  const auto& a = s.admission_state;
  if (!a.target || a.target->server_id != id || !a.record) return std::nullopt;
  const std::uint64_t at = a.record->observed_at;
  // The smaller time is taken from the larger, as unsigned values would wrap. The record may well
  // be newer than `now`, which the caller read before querying the server. With now at 1000,
  // records from 910 to 1090 count and 909 does not.
  if ((at > now ? at - now : now - at) > 90) return std::nullopt;
  return Admission{a.record->closed, a.record->open_at, a.record->queue, at};
}

}  // namespace

// `readiness` is held by reference across every wait, so the caller must keep it alive until this
// ends. It is filled as facts arrive: an early NotReady leaves the later fields as the caller made
// them.
asio::awaitable<RefreshResult> refresh_readiness(std::shared_ptr<Coordinator> coordinator, Server server,
                                                 Readiness& readiness, std::optional<std::string> profile_name,
                                                 std::optional<std::vector<std::string>> processes) {
  Coordinator& c = *coordinator;
  auto passport_check = passport_step(coordinator, server);
  PassportStepResult passport = co_await std::move(passport_check);
  readiness.passport = passport.state;
  // None means no accepted passport; an accepted one without mods gives an empty list instead, and
  // then the server's own list is not consulted for the mod set.
  std::optional<std::vector<ModRef>> passport_mods;
  if (readiness.passport.kind == PassportStateKind::Accepted && passport.passport) {
    passport_mods.emplace();
    for (const auto& m : passport.passport->mods) passport_mods->push_back(ModRef{m.id, m.manifest});
  }

  // Asked here to stop before the slow steps, and again for the final facts, since the catalog or
  // the launch may change in between. A running game or a launch under way holds the demand back.
  auto below_minimum = [&](const CoordinatorState& s) -> std::optional<std::string> {
    if (s.game_running || launch_under_way(s)) return std::nullopt;
    return launcher_below_minimum(c.config.version, s.catalog.min_version);
  };
  if (auto min = below_minimum(c.state()))
    co_return NotReady{ReadinessState::LauncherUpdateRequired, Problem::launcher_below_minimum(*min)};

  // An installation that is gone is forgotten, so that nothing acts on its folders any more; a
  // step that failed to answer leaves the last one found.
  auto forget_game = [&c] { c.state().dayz_install.reset(); };
  auto steam = co_await step_value<std::optional<SteamInstall>>(c, "find Steam", step::locate_steam());
  // Only a search that answered "no Steam" forgets the game. A search that gave no answer ends in
  // the same verdict but keeps it.
  if (steam && !*steam) forget_game();
  if (!steam || !*steam) co_return NotReady{ReadinessState::SteamNotFound, Problem::of(ProblemCode::SteamNotFound)};
  // Run without step_value because the way the run ended matters below: a timeout and a refusal
  // are told apart.
  auto look = run_blocking_step<std::optional<DayzInstall>>(c.step_runner(), policy::STEP, "find DayZ",
                                                            step::read_game_state(**steam));
  auto found = co_await std::move(look);
  std::optional<DayzInstall> game;
  if (found.end == RunEnd::Done && found.value) {
    game = std::move(*found.value);
    if (!game) forget_game();
  } else {
    // Steam's library files did not answer (a share that stopped answering): that says nothing
    // about the game, so the one found before still counts rather than a game "not installed".
    // Said when a look runs out of time; while it still hangs, the next ones are turned away at
    // once and say nothing more.
    game = c.state().dayz_install;
    if (game && found.end == RunEnd::TimedOut)
      c.log("Steam's library list did not answer in time: keeping the game found before");
  }
  if (!game) co_return NotReady{ReadinessState::DayzNotFound, Problem::of(ProblemCode::DayzNotFound)};
  const DayzInstall dayz = *game;

  auto for_mods = co_await step_value<bool>(c, "mods readiness", step::check_mods_available(dayz));
  // Read before the query, so the server's silence is counted from when it was asked.
  const std::uint64_t now_unix = c.now_unix_seconds();
  c.state().dayz_install = dayz;
  c.state().mods.available = for_mods.value_or(false);
  // Read once, so that the query, the key of the remembered answer and the connect arguments share
  // one address even if the player switches the relay during the waits.
  const bool ru_relay = c.state().settings.ru_relay;

  // The server's answer, or the one it gave last time at the same address.
  const std::string query_host = connect_host(server, ru_relay, c.config.relay_address);
  auto query = a2s_info_and_rules(coordinator, query_host, server.query_port);
  RunOutcome<InfoAndMods> answer = co_await std::move(query);
  const bool answered = answer.end == RunEnd::Done && answer.value.has_value();
  // Only a fresh answer counts as the live server. A remembered one serves below for its mod list
  // alone.
  readiness.server = answered ? std::optional<LiveServer>(answer.value->info) : std::nullopt;
  const AnswerKey key{server.id, query_host, server.query_port};
  std::optional<InfoAndMods> rules;
  std::uint64_t unanswered_secs = 0;
  std::optional<Admission> admission;
  {
    CoordinatorState& s = c.state();
    auto& memory = s.readiness_memory;
    if (answered) {
      memory.answers[key] = *answer.value;
      rules = *answer.value;
      // Shown only while the server and the address it was asked at still hold: a relay switch
      // meanwhile emptied the live states, and this answer came through the other address.
      const bool listed_unchanged =
          std::find(s.servers.begin(), s.servers.end(), server) != s.servers.end();
      if (listed_unchanged && s.settings.ru_relay == ru_relay) s.live_servers[server.id] = answer.value->info;
      memory.silence.reset();
    } else {
      if (auto it = memory.answers.find(key); it != memory.answers.end()) rules = it->second;
      // One record covers one server. The first silent pass stores its second and reports 0; with
      // 1000 stored, a pass at 1030 reports 30. Another server's silence replaces the record, and
      // a clock set back gives 0 instead of wrapping.
      if (memory.silence && memory.silence->first == server.id)
        unanswered_secs = now_unix > memory.silence->second ? now_unix - memory.silence->second : 0;
      else
        memory.silence = std::pair{server.id, now_unix};
    }
    admission = recent_admission(s, server.id, now_unix);
  }

  const bool accepted = readiness.passport.kind == PassportStateKind::Accepted;
  // With an accepted passport the mod set comes from the passport, so a cut-short server list
  // matters only without one.
  readiness.mods_incomplete = rules && rules->mods_incomplete && !accepted;
  bool passport_stale = false;
  std::vector<ModRef> mod_set;
  std::map<std::string, std::string> names;
  std::size_t dropped = 0;
  if (rules) {
    for (const auto& m : rules->mods) names[m.id] = m.name;
  }
  // The passport's list wins and brings manifests; the server's answer gives ids without them.
  // With neither, the set stays empty. The staleness check compares the ids before the filter, and
  // without any server answer nothing is called stale.
  if (accepted && passport_mods) {
    if (rules) {
      std::vector<std::string> a, b;
      for (const auto& m : *passport_mods) a.push_back(m.id);
      for (const auto& m : rules->mods) b.push_back(m.id);
      passport_stale = !mods_list_matches(a, b, rules->mods_incomplete);
    }
    for (const auto& m : *passport_mods) {
      if (admissible_mod_id(m.id)) mod_set.push_back(m); else ++dropped;
    }
  } else if (rules) {
    for (const auto& m : rules->mods) {
      if (admissible_mod_id(m.id)) mod_set.push_back(ModRef{m.id, std::nullopt}); else ++dropped;
    }
  }
  if (dropped > 0) c.log(fmt::format("server {}: {} mod ids that are not Workshop ids left out", server.id, dropped));
  std::vector<std::string> ids;
  for (const auto& m : mod_set) ids.push_back(m.id);

  auto items = co_await step_value<std::vector<WorkshopItem>>(c, "read Workshop items", step::read_workshop_items(dayz, ids));
  const MonotonicTime mono_now = c.monotonic_now();
  std::optional<std::map<std::string, WorkshopDetails>> details;
  // The cache holds a single id list and compares it in order, so the same mods in another order
  // are fetched anew.
  if (const auto& cache = c.state().readiness_memory.details_cache;
      cache.ids == ids && cache.expires && *cache.expires > mono_now)
    details = cache.details;
  if (!details) {
    auto fetch = workshop_details(coordinator, ids);
    auto fetched = co_await std::move(fetch);
    auto& cache = c.state().readiness_memory.details_cache;
    if (fetched.end == RunEnd::Done && fetched.value) {
      cache.ids = ids;
      cache.details = *fetched.value;
      cache.expires = c.monotonic_now() + c.config.timing.passport_every;
    }
    // After a failed fetch this is whatever the cache still held, even if expired or fetched for
    // another list. Its expiry is left alone, so the next pass tries again.
    details = cache.details;
  }
  // Workshop items that could not be read count as none. The grace is widened to 64 bits before it
  // becomes seconds: 5 minutes give 300.
  readiness.mods = collect_mod_entries(mod_set, items.value_or(std::vector<WorkshopItem>{}), *details,
                                       c.now_unix_seconds(), std::uint64_t{server.update_grace_minutes} * 60, names);

  // A list from the caller is used as it is, so one tick judges game and Steam by a single
  // reading.
  if (!processes) {
    auto listed = co_await step_value<std::optional<ProcessList>>(c, "list processes", step::list_processes());
    if (listed && *listed) processes = std::move(**listed);
  }
  bool game_running = false;
  bool steam_running = false;
  {
    CoordinatorState& s = c.state();
    if (processes) {
      steam_running = has_steam_process(*processes);
      s.steam_state.steam_running = steam_running;
      if (!steam_running) s.mods.request.reset_retry();
      // Kept local: update_processes_and_watch finds the game's start and end by comparing a new
      // list with s.game_running, and writing it here would hide that change.
      game_running = has_game_process(*processes);
    } else {
      // Without a list the last known values stand, so a failed listing does not pass for a game
      // or Steam that stopped.
      game_running = s.game_running;
      steam_running = s.steam_state.steam_running;
    }
  }

  auto version = co_await step_value<std::optional<std::string>>(c, "read game version", step::read_game_version(dayz));
  readiness.client_version = version ? *version : std::nullopt;
  auto maps = co_await step_value<std::optional<std::uint64_t>>(c, "read map count", step::read_max_map_count(c.max_map_count_file()));

  SteamLoginKind signed_out = SteamLoginKind::Unknown;
  {
    // Held from the reading to the feeding, so two passes at once, a tick and a launch, cannot
    // feed the watch their readings in swapped order.
    auto lock = c.locks.steam.lock();
    async::AsyncLock::Guard guard = co_await std::move(lock);
    auto log = co_await step_value<SteamLoginState>(c, "read Steam log", step::read_connection_log(**steam));
    const SteamLoginState reading = log.value_or(SteamLoginState{});
    signed_out = (feed_signin_watch(c.state().readiness_memory.signin, c.state().steam_state.steam_action, reading, steam_running,
                               c.monotonic_now()));
  }
  auto battleye = co_await step_value<bool>(c, "look for BattlEye", step::check_battleye_files(dayz));

  ReadinessFacts facts;
  facts.map_count = maps ? *maps : std::nullopt;
  facts.dayz = dayz.state;
  facts.client_version = readiness.client_version;
  facts.game_running = game_running;
  facts.steam_running = steam_running;
  facts.battleye_present = battleye.value_or(false);
  facts.steam_signed_out = signed_out;
  {
    // Read after the last wait, so the verdict sees the launch and the catalog as they are now.
    CoordinatorState& s = c.state();
    facts.launching = launch_under_way(s);
    facts.launcher_minimum = below_minimum(s);
  }
  readiness.steam_login_unchecked = signed_out == SteamLoginKind::Unknown;
  readiness.version_unchecked = version_unchecked(readiness.client_version, readiness.server);

  ServerFacts server_facts{readiness.mods, readiness.server, admission, unanswered_secs, readiness.passport,
                           readiness.mods_incomplete, passport_stale};
  if (auto verdict = decide_readiness(facts, server_facts)) co_return *verdict;

  // The game connects to the address that was queried, which may be the relay; the caller's server
  // keeps its own host.
  Server connect = server;
  connect.host = query_host;
  co_return LaunchPlan{dayz, **steam, connect_arguments(connect, profile_name), std::move(mod_set)};
}

// Three clocks in the watch smooth the readings: since when the log says signed out, since when it
// says nothing, and since when a newly started Steam is seen. Until the clock that applies has run
// long enough, the earlier verdict is returned.
SteamLoginKind feed_signin_watch(SignInWatch& w, std::uint8_t& launcher_mark, const SteamLoginState& log,
                                 bool steam_running, MonotonicTime now) {
  using namespace std::chrono;
  if (!steam_running) {
    w.signed_out_since.reset();
    w.no_info_since.reset();
    w.steam_seen_since.reset();
    // Makes the next sighting of Steam open the start-up window below.
    w.just_started = true;
    w.verdict = SteamLoginKind::Unknown;
    return w.verdict;
  }
  // Set once per start. A Steam already running at the first reading, with no start mark, gets no
  // window, so a sign-out is then believed after the settle time alone.
  if (!w.steam_seen_since && (w.just_started || launcher_mark == steam_mark_started)) w.steam_seen_since = now;
  switch (log.kind) {
    case SteamLoginKind::SignedIn:
      w.signed_out_since.reset();
      w.no_info_since.reset();
      w.steam_seen_since.reset();
      w.just_started = false;
      if (launcher_mark == steam_mark_started) launcher_mark = steam_mark_none;
      w.verdict = SteamLoginKind::SignedIn;
      return w.verdict;
    case SteamLoginKind::SignedOut: {
      seconds settle{log.seconds};
      // Any mark of the launcher's own action raises the settle time to at least 15 seconds: 5
      // becomes 15, 20 stays 20.
      if (launcher_mark != steam_mark_none && settle < 15s) settle = 15s;
      if (!w.signed_out_since) w.signed_out_since = now;
      w.no_info_since.reset();
      // The cast drops fractions, so the window lasts until a full 90 seconds: 89.9 counts as 89.
      // The signed-out clock already runs meanwhile; signed out since second 10 with a settle time
      // of 15, the verdict turns at second 90 without a further wait.
      if (w.steam_seen_since && duration_cast<seconds>(now - *w.steam_seen_since) <= 89s) return w.verdict;
      if (now - *w.signed_out_since >= settle) w.verdict = SteamLoginKind::SignedOut;
      return w.verdict;
    }
    case SteamLoginKind::Unknown:
      if (!w.no_info_since) w.no_info_since = now;
      // Only a signed-out verdict outlives a silent log, for less than 60 seconds; a signed-in one
      // falls to unknown at once. The signed-out clock is not reset here, so a later signed-out
      // reading still counts from the first.
      if (w.verdict == SteamLoginKind::SignedOut && now - *w.no_info_since < 60s) return w.verdict;
      w.verdict = SteamLoginKind::Unknown;
      return w.verdict;
  }
  return w.verdict;
}

}  // namespace kelo
