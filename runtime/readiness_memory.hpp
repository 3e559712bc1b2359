// What the readiness refresh, the tick and the game monitor remember between passes: caches,
// the Steam sign-in watch and the record of the game run now going on. Lives in the coordinator
// state, behind its mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/a2s.hpp"
#include "core/launch_watch.hpp"
#include "core/problem.hpp"
#include "core/readiness_record.hpp"
#include "core/steam_logs.hpp"
#include "core/workshop_item.hpp"

namespace kelo {

// Whether Steam is signed in, as its connection log tells over time. A fresh Steam start or one
// of the launcher's own Steam actions writes "signed out" for a while, so the watch waits before
// believing it.
struct SignInWatch {
  std::optional<MonotonicTime> signed_out_since;
  std::optional<MonotonicTime> no_info_since;
  std::optional<MonotonicTime> steam_seen_since;
  bool just_started = false;
  SteamLoginKind verdict = SteamLoginKind::Unknown;
  friend bool operator==(const SignInWatch&, const SignInWatch&) = default;
};

// The launcher's own last action on Steam, as `SteamFacts::steam_action` holds it.
inline constexpr std::uint8_t steam_mark_none = 0;
inline constexpr std::uint8_t steam_mark_closed = 1;
inline constexpr std::uint8_t steam_mark_started = 2;

// Feeds one reading of the log; answers whether Steam counts as signed out. `launcher_mark` is
// cleared when a Steam the launcher started is seen signed in.
SteamLoginKind feed_signin_watch(SignInWatch& watch, std::uint8_t& launcher_mark, const SteamLoginState& log,
                                 bool steam_running, MonotonicTime now);

struct WorkshopDetailsCache {
  std::vector<std::string> ids;
  std::map<std::string, WorkshopDetails> details;
  std::optional<MonotonicTime> expires;
};

// The last server answer per (server id, query host, query port).
using AnswerKey = std::tuple<std::string, std::string, std::uint16_t>;

// One run of the game, from its first sighting to its end.
struct GameRun {
  std::optional<std::vector<std::string>> dumps_at_start;
  std::optional<std::vector<std::uint32_t>> game_process_ids;  // no source fills it
  std::uint64_t start_counter = 0;
  std::uint64_t first_seen_unix = 0;
  friend bool operator==(const GameRun&, const GameRun&) = default;
};

struct ReadinessLogKey {
  std::string server_id;
  ReadinessState state = ReadinessState::Booting;
  ProblemCode notice = ProblemCode::Ready;
  friend bool operator==(const ReadinessLogKey&, const ReadinessLogKey&) = default;
};

struct ReadinessMemory {
  SignInWatch signin;
  WorkshopDetailsCache details_cache;
  std::map<AnswerKey, InfoAndMods> answers;
  std::optional<std::pair<std::string, std::uint64_t>> silence;  // server id, first unanswered second
  std::uint64_t game_start_counter = 0;
  std::optional<GameRun> game_run;
  std::optional<ReadinessLogKey> last_logged;
  std::optional<std::vector<std::string>> last_processes;  // the tick's last known list
};

}  // namespace kelo
