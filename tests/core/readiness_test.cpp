/*
 * Checks how facts about the game, Steam, the system and the server become one readiness state
 * with a notice, and how mod states, mod entries and list comparisons are worked out. The decision
 * tests start from all_good, alter the facts with small Change functions, call decide_readiness
 * and turn the verdict into comparable text through shown. The table test takes fresh facts for
 * each row, while the walk-down test keeps one set and alters it step by step, so the order of its
 * steps matters. The mod tests pass literal inputs straight to mod_state, collect_mod_entries and
 * mods_list_matches.
 */
#include "core/readiness.hpp"

#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kelo {
namespace {

// ---- decide_readiness ------------------------------------------------------------------------

using Change = std::function<void(ReadinessFacts&, ServerFacts&)>;

// The three manifest values are equal whatever the state, so even a Missing mod carries a local
// one. The decision tests therefore depend on the state, not on the manifests.
ModEntry mod(std::string id, ModState state) {
  return ModEntry{id, "Mod " + id, state, "10", "10", "10"};
}

// Every fact fine: the player can play.
std::pair<ReadinessFacts, ServerFacts> all_good() {
  ReadinessFacts f;
  // Exactly the needed minimum, so one less is enough to block the player.
  f.map_count = 1'048'576;
  f.dayz = DayzState{DayzStateKind::UpToDate, 0};
  // Longer than the server's 1.26 below, yet it matches, because extra parts on the client's side
  // are allowed.
  f.client_version = "1.26.159040";
  f.steam_running = true;
  f.battleye_present = true;
  // Despite its name this is not a flag. It holds a sign-in kind, and SignedIn is the good one.
  f.steam_signed_out = SteamLoginKind::SignedIn;
  ServerFacts s;
  s.mods = {mod("111", ModState::Ready), mod("222", ModState::Ready)};
  // A filled live record means the server is answering. An empty one makes the server count as
  // silent.
  s.live = LiveServer{"KELO Main", "chernarusplus", 10, 60, 35, "1.26", std::nullopt};
  // The first member is the reason for being closed, so leaving it empty means the server admits
  // players. The second is the opening time.
  s.admission = Admission{std::nullopt, std::nullopt, 0, 1'700'000'000};
  s.passport = PassportState::accepted(4, "b-4", false);
  // The moves avoid copies: inside a braced initialiser the two locals would otherwise be copied
  // into the pair.
  return {std::move(f), std::move(s)};
}

// This helper and those after it return a change instead of applying it, so a row can list its
// changes by name and the test can run them later. The unnamed parameter is the half of the facts
// a change leaves alone.
Change game_running() { return [](auto& f, auto&) { f.game_running = true; }; }
Change launching() { return [](auto& f, auto&) { f.launching = true; }; }
// The text is captured by value because the change runs after this function has returned. A
// captured reference would dangle by then.
Change minimum(std::string v) { return [v](auto& f, auto&) { f.launcher_minimum = v; }; }
Change steam_stopped() { return [](auto& f, auto&) { f.steam_running = false; }; }
// Only SignedOut blocks the player. Unknown passes, just like SignedIn.
Change login(SteamLoginKind k) { return [k](auto& f, auto&) { f.steam_signed_out = k; }; }
// The size reaches the notice only for Downloading, where 0 means that no size is known. The other
// kinds can leave it at the default.
Change dayz(DayzStateKind k, std::uint64_t size = 0) { return [=](auto& f, auto&) { f.dayz = {k, size}; }; }
Change no_battleye() { return [](auto& f, auto&) { f.battleye_present = false; }; }
// An empty value means the count is unknown, which does not block. Only a known count below
// 1,048,576 does.
Change map_count(std::optional<std::uint64_t> n) { return [n](auto& f, auto&) { f.map_count = n; }; }
// What a rejected passport leads to depends on its error. An unknown schema asks for a launcher
// update, while the other errors tried here give PassportInvalid. Having no passport at all does
// not block.
Change passport(PassportState p) { return [p](auto&, auto& s) { s.passport = p; }; }
// Replaces the whole admission record, so an earlier admits() is lost. Without an opening time the
// notice carries open_at as null.
Change closed(Closed why, std::optional<std::uint64_t> open_at) {
  return [=](auto&, auto& s) { s.admission = Admission{why, open_at, std::nullopt, 1'700'000'000}; };
}
Change admits() { return [](auto&, auto& s) { s.admission = Admission{std::nullopt, std::nullopt, 3, 1'700'000'000}; }; }
// Having no record is not the same as having one that admits. It does not block a server that
// answers, but it changes how a long silence is reported.
Change no_admission() { return [](auto&, auto& s) { s.admission.reset(); }; }
// The server stopped answering `secs` ago.
Change silent(std::uint64_t secs) {
  // The live record has to go as well as the seconds being set, since a server with a live record
  // counts as answering. The change made by answers() reverses both.
  return [secs](auto&, auto& s) {
    s.live.reset();
    s.unanswered_secs = secs;
  };
}
// An empty version stands for a server that reports none. The version rule is then skipped, so
// even a client on 1.25 is ready.
Change answers(std::string version) {
  return [version](auto&, auto& s) {
    s.live = LiveServer{"KELO Main", "chernarusplus", 1, 60, 20, version, std::nullopt};
    s.unanswered_secs = 0;
  };
}
// Parts are compared as numbers, so client 1.26.10 is newer than server 1.26.9 and the server is
// the one updating. Extra parts are ignored only on the client's side: client 1.26.5 matches
// server 1.26, but client 1.26 against server 1.26.1 is a mismatch. Unreadable text such as
// 1.26-beta is also a mismatch, while an absent version skips the rule.
Change client(std::optional<std::string> v) { return [v](auto& f, auto&) { f.client_version = v; }; }
// Takes a bool, as stale does, so that the walk-down test can use the same helper to switch the
// fact off again.
Change incomplete(bool on) { return [on](auto&, auto& s) { s.mod_list_incomplete = on; }; }
Change stale(bool on) { return [on](auto&, auto& s) { s.passport_stale = on; }; }
// Replaces the list, so an empty argument leaves no mods, which passes. The mod rule reports the
// first state present in the order Missing, Downloading, UpdatePending, Unknown, Mismatch,
// ServerRejected, ServerUpdating, and counts that state alone: 2 missing and 3 unknown give
// MODS_MISSING with count 2.
Change mods(std::vector<ModState> states) {
  return [states](auto&, auto& s) {
    s.mods.clear();
    // Ids count up from 100 in the order given, so the position in the argument is also the index
    // in s.mods. The walk-down test relies on that when it mends single mods.
    for (std::size_t i = 0; i < states.size(); ++i) s.mods.push_back(mod(std::to_string(100 + i), states[i]));
  };
}

// What the interface would show: READY with the notice READY when nothing stops the player.
std::pair<ReadinessState, std::string> shown(const ReadinessVerdict& v) {
  // When no rule stops the player the verdict is empty and carries no notice, so the READY text is
  // made here. Passing rows can then be compared in the same way as blocked ones.
  if (!v) return {ReadinessState::Ready, serialize(Problem::of(ProblemCode::Ready))};
  return {v->state, serialize(v->notice)};
}

// Comparing names instead of enum values makes a failed check print the state in words.
std::string state_name(ReadinessState s) { return std::string(readiness_state_name(s)); }

struct DecideCase {
  // Printed with a failure. The rows share the same two checks, so this label is what tells them
  // apart.
  const char* name;
  std::vector<Change> changes;  // applied in order to the all-good facts
  ReadinessState state;
  // Compared with a std::string, so the contents are compared and not the pointers. Member order
  // counts.
  const char* notice;  // compact JSON
};

// Rows with one change show what a rule answers alone, and rows with several show which rule comes
// first. For example, closed(Starting) with silent(120) gives SERVER_CLOSED, because the closed
// rule is asked before the silence is looked at. When a rule is added or moved, its neighbours
// need such a row as well.
TEST(DecideReadiness, Table) {
  using S = ReadinessState;
  using M = ModState;
  using D = DayzStateKind;
  // Limits are tested on both sides. A map count of 1,048,575 blocks and 1,048,576 passes. A
  // silence of 59 s gives SERVER_UNAVAILABLE and 60 s gives SERVER_UNREACHABLE, but only while the
  // admission record admits players. Without a record even 86,400 s stays SERVER_UNAVAILABLE.
  const std::vector<DecideCase> cases = {
      {"all good", {}, S::Ready, R"({"code":"READY"})"},
      {"all good, no mods", {mods({})}, S::Ready, R"({"code":"READY"})"},
      // Each rule alone.
      {"game running", {game_running()}, S::Running, R"({"code":"RUNNING"})"},
      {"launching", {launching()}, S::Launching, R"({"code":"LAUNCHING"})"},
      {"launcher below minimum", {minimum("0.2.0")}, S::LauncherUpdateRequired,
       R"({"code":"LAUNCHER_BELOW_MINIMUM","min":"0.2.0"})"},
      {"Steam not running", {steam_stopped()}, S::SteamNotRunning, R"({"code":"STEAM_NOT_RUNNING"})"},
      {"Steam signed out", {login(SteamLoginKind::SignedOut)}, S::SteamLoginRequired, R"({"code":"STEAM_SIGNED_OUT"})"},
      {"Steam sign-in unknown", {login(SteamLoginKind::Unknown)}, S::Ready, R"({"code":"READY"})"},
      {"DayZ update queued", {dayz(D::UpdateQueued)}, S::DayzUpdateRequired, R"({"code":"DAYZ_UPDATE_QUEUED"})"},
      {"DayZ downloading", {dayz(D::Downloading, 734003200)}, S::DayzUpdateRequired,
       R"({"code":"DAYZ_DOWNLOADING","size":734003200})"},
      {"DayZ downloading, no size", {dayz(D::Downloading, 0)}, S::DayzUpdateRequired,
       R"({"code":"DAYZ_DOWNLOADING","size":0})"},
      {"DayZ applying", {dayz(D::Applying)}, S::DayzUpdateRequired, R"({"code":"DAYZ_APPLYING"})"},
      {"DayZ update paused", {dayz(D::UpdatePaused)}, S::DayzUpdateRequired, R"({"code":"DAYZ_UPDATE_PAUSED"})"},
      {"DayZ validating", {dayz(D::Validating)}, S::DayzUpdateRequired, R"({"code":"DAYZ_VALIDATING"})"},
      {"DayZ files broken", {dayz(D::FilesBroken)}, S::DayzUpdateRequired, R"({"code":"DAYZ_FILES_BROKEN"})"},
      {"DayZ state unknown", {dayz(D::Unknown)}, S::DayzUpdateRequired, R"({"code":"DAYZ_STATE_UNKNOWN"})"},
      {"BattlEye missing", {no_battleye()}, S::BattleyeMissing, R"({"code":"BATTLEYE_MISSING"})"},
      {"map count 1,048,575", {map_count(1'048'575)}, S::SystemSetupRequired,
       R"({"code":"MAP_COUNT_LOW","have":1048575,"need":1048576})"},
      {"map count of a stock kernel", {map_count(65530)}, S::SystemSetupRequired,
       R"({"code":"MAP_COUNT_LOW","have":65530,"need":1048576})"},
      {"map count 1,048,576", {map_count(1'048'576)}, S::Ready, R"({"code":"READY"})"},
      {"map count unknown", {map_count(std::nullopt)}, S::Ready, R"({"code":"READY"})"},
      {"passport of a newer schema", {passport(PassportState::rejected(DocumentError::unknown_schema(2)))},
       S::LauncherUpdateRequired, R"({"code":"LAUNCHER_UPDATE_REQUIRED"})"},
      {"passport signature mismatch", {passport(PassportState::rejected(DocumentError::signature_mismatch()))},
       S::PassportInvalid, R"({"code":"PASSPORT_REJECTED","error":{"code":"SIGNATURE_MISMATCH"}})"},
      {"passport rolled back", {passport(PassportState::rejected(DocumentError::rollback(12, 11)))},
       S::PassportInvalid, R"({"code":"PASSPORT_REJECTED","error":{"code":"ROLLBACK","accepted":12,"got":11}})"},
      {"no passport", {passport(PassportState::none())}, S::Ready, R"({"code":"READY"})"},
      {"server closed for a restart", {closed(Closed::Restart, 1'700'000'600)}, S::ServerUnavailable,
       R"({"code":"SERVER_CLOSED","reason":"RESTART","open_at":1700000600})"},
      {"server closed, no opening time", {closed(Closed::ByAdmin, std::nullopt)}, S::ServerUnavailable,
       R"({"code":"SERVER_CLOSED","reason":"BY_ADMIN","open_at":null})"},
      {"silent 59 s, admitting", {admits(), silent(59)}, S::ServerUnavailable, R"({"code":"SERVER_UNAVAILABLE"})"},
      {"silent 60 s, admitting", {admits(), silent(60)}, S::ServerUnavailable,
       R"({"code":"SERVER_UNREACHABLE"})"},
      {"silent 59 s, no admission record", {no_admission(), silent(59)}, S::ServerUnavailable,
       R"({"code":"SERVER_UNAVAILABLE"})"},
      {"silent 60 s, no admission record", {no_admission(), silent(60)}, S::ServerUnavailable,
       R"({"code":"SERVER_UNAVAILABLE"})"},
      {"silent a day, no admission record", {no_admission(), silent(86'400)}, S::ServerUnavailable,
       R"({"code":"SERVER_UNAVAILABLE"})"},
      {"no answer yet", {silent(0)}, S::ServerUnavailable, R"({"code":"SERVER_UNAVAILABLE"})"},
      {"answering without an admission record", {no_admission()}, S::Ready, R"({"code":"READY"})"},
      // Versions: a build number after the server's version still matches.
      {"client 1.26.5, server 1.26", {client("1.26.5"), answers("1.26")}, S::Ready, R"({"code":"READY"})"},
      {"client 1.27, server 1.26", {client("1.27"), answers("1.26")}, S::ServerUpdating,
       R"({"code":"SERVER_GAME_UPDATING","client":"1.27","server":"1.26"})"},
      {"client 1.26.10, server 1.26.9", {client("1.26.10"), answers("1.26.9")}, S::ServerUpdating,
       R"({"code":"SERVER_GAME_UPDATING","client":"1.26.10","server":"1.26.9"})"},
      {"client 1.25, server 1.26", {client("1.25"), answers("1.26")}, S::GameVersionMismatch,
       R"({"code":"GAME_VERSION_MISMATCH","client":"1.25","server":"1.26"})"},
      {"client 1.26, server 1.26.1", {client("1.26"), answers("1.26.1")}, S::GameVersionMismatch,
       R"({"code":"GAME_VERSION_MISMATCH","client":"1.26","server":"1.26.1"})"},
      {"unreadable client version", {client("1.26-beta"), answers("1.26")}, S::GameVersionMismatch,
       R"({"code":"GAME_VERSION_MISMATCH","client":"1.26-beta","server":"1.26"})"},
      {"server reports no version", {client("1.25"), answers("")}, S::Ready, R"({"code":"READY"})"},
      {"client version unknown", {client(std::nullopt), answers("1.26")}, S::Ready, R"({"code":"READY"})"},
      {"mod list incomplete", {incomplete(true)}, S::ModsNotReady, R"({"code":"MOD_LIST_INCOMPLETE"})"},
      {"passport stale", {stale(true)}, S::ServerUpdating, R"({"code":"PASSPORT_STALE"})"},
      // The mod sub-table, each state alone and mixed counts.
      {"one mod missing", {mods({M::Ready, M::Missing})}, S::ModsNotReady, R"({"code":"MODS_MISSING","count":1})"},
      {"mods downloading", {mods({M::Downloading, M::Downloading})}, S::ModsNotReady,
       R"({"code":"MODS_DOWNLOADING","count":2})"},
      {"mod update pending", {mods({M::UpdatePending})}, S::ModsNotReady, R"({"code":"MODS_UPDATE_PENDING","count":1})"},
      {"mod version unknown", {mods({M::Unknown})}, S::ModsNotReady, R"({"code":"MODS_UNKNOWN","count":1})"},
      {"mod mismatch", {mods({M::Mismatch})}, S::ModsNotReady, R"({"code":"MODS_MISMATCH","count":1})"},
      {"server rejected a mod update", {mods({M::ServerRejected})}, S::ServerUpdating,
       R"({"code":"SERVER_REJECTED_UPDATE","count":1})"},
      {"server updating a mod", {mods({M::ServerUpdating})}, S::ServerUpdating, R"({"code":"SERVER_UPDATING","count":1})"},
      {"2 missing, 3 unknown", {mods({M::Unknown, M::Missing, M::Unknown, M::Missing, M::Unknown})}, S::ModsNotReady,
       R"({"code":"MODS_MISSING","count":2})"},
      {"1 pending, 2 downloading", {mods({M::UpdatePending, M::Downloading, M::Ready, M::Downloading})},
       S::ModsNotReady, R"({"code":"MODS_DOWNLOADING","count":2})"},
      {"mismatch before the server's own", {mods({M::ServerUpdating, M::ServerRejected, M::Mismatch})},
       S::ModsNotReady, R"({"code":"MODS_MISMATCH","count":1})"},
      {"rejected and updating only", {mods({M::ServerUpdating, M::ServerRejected, M::ServerUpdating, M::ServerRejected})},
       S::ServerUpdating, R"({"code":"SERVER_REJECTED_UPDATE","count":2})"},
      {"unknown before mismatch", {mods({M::Mismatch, M::Mismatch, M::Unknown})}, S::ModsNotReady,
       R"({"code":"MODS_UNKNOWN","count":1})"},
      // Two bad facts: the earlier rule wins.
      {"running beats everything",
       {game_running(), launching(), minimum("9.9.9"), steam_stopped(), no_battleye(), silent(500)}, S::Running,
       R"({"code":"RUNNING"})"},
      {"launching beats the launcher minimum", {launching(), minimum("0.2.0")}, S::Launching, R"({"code":"LAUNCHING"})"},
      {"launcher minimum beats Steam", {minimum("0.2.0"), steam_stopped()}, S::LauncherUpdateRequired,
       R"({"code":"LAUNCHER_BELOW_MINIMUM","min":"0.2.0"})"},
      {"Steam stopped beats signed out", {steam_stopped(), login(SteamLoginKind::SignedOut)}, S::SteamNotRunning,
       R"({"code":"STEAM_NOT_RUNNING"})"},
      {"signed out beats a DayZ update", {login(SteamLoginKind::SignedOut), dayz(D::Validating)},
       S::SteamLoginRequired, R"({"code":"STEAM_SIGNED_OUT"})"},
      {"DayZ update beats BattlEye", {dayz(D::Applying), no_battleye()}, S::DayzUpdateRequired,
       R"({"code":"DAYZ_APPLYING"})"},
      {"BattlEye beats the map count", {no_battleye(), map_count(10)}, S::BattleyeMissing, R"({"code":"BATTLEYE_MISSING"})"},
      {"map count beats the passport", {map_count(10), passport(PassportState::rejected(DocumentError::expired()))},
       S::SystemSetupRequired, R"({"code":"MAP_COUNT_LOW","have":10,"need":1048576})"},
      {"passport beats a closed server",
       {passport(PassportState::rejected(DocumentError::expired())), closed(Closed::Down, std::nullopt)},
       S::PassportInvalid, R"({"code":"PASSPORT_REJECTED","error":{"code":"EXPIRED"}})"},
      {"closed beats a silent server", {closed(Closed::Starting, std::nullopt), silent(120)}, S::ServerUnavailable,
       R"({"code":"SERVER_CLOSED","reason":"STARTING","open_at":null})"},
      {"version beats the mod list", {client("1.25"), incomplete(true), stale(true)}, S::GameVersionMismatch,
       R"({"code":"GAME_VERSION_MISMATCH","client":"1.25","server":"1.26"})"},
      {"incomplete list beats a stale passport", {incomplete(true), stale(true)}, S::ModsNotReady,
       R"({"code":"MOD_LIST_INCOMPLETE"})"},
      {"stale passport beats the mods", {stale(true), mods({M::Missing})}, S::ServerUpdating,
       R"({"code":"PASSPORT_STALE"})"},
  };
  for (const auto& c : cases) {
    // A new pair for each row, so changes made for one row cannot reach the next.
    auto [f, s] = all_good();
    for (const auto& change : c.changes) change(f, s);
    const auto [state, notice] = shown(decide_readiness(f, s));
    // The state alone would not show which rule matched. LauncherUpdateRequired, for one, comes
    // with either LAUNCHER_BELOW_MINIMUM or LAUNCHER_UPDATE_REQUIRED, so the notice is checked
    // too.
    EXPECT_EQ(state_name(state), state_name(c.state)) << c.name;
    EXPECT_EQ(notice, c.notice) << c.name;
  }
}

// Puts the rules in one chain, where the table compares them a few at a time. Each step changes
// one thing and must bring up the next rule in line. Changes add up, so a step that is inserted,
// moved or dropped alters the facts for the steps after it.
TEST(DecideReadiness, WalksDownTheRulesAsFactsAreRepaired) {
  using S = ReadinessState;
  using M = ModState;
  // Declared once, outside both loops, because the facts have to carry over from step to step.
  auto [f, s] = all_good();
  // Every fact bad at once.
  for (const auto& bad : std::initializer_list<Change>{
           game_running(), launching(), minimum("0.2.0"), steam_stopped(), login(SteamLoginKind::SignedOut),
           dayz(DayzStateKind::Downloading, 5), no_battleye(), map_count(65530),
           passport(PassportState::rejected(DocumentError::unknown_schema(2))), closed(Closed::Restart, 99),
           silent(600), client("1.27"), incomplete(true), stale(true),
           mods({M::ServerUpdating, M::ServerRejected, M::Mismatch, M::Unknown, M::UpdatePending, M::Downloading,
                 M::Missing})}) {
    // No two of these changes write the same field, so their order does not matter. The order of
    // the mod states does: Missing comes last, at index 6, and the steps below mend the mods from
    // index 6 down to 0.
    bad(f, s);
  }
  // One link of the chain: a change, and the answer expected once it has been made on top of all
  // the earlier ones.
  struct Step {
    const char* repair;
    Change change;  // applied before the check; the first step checks the all-bad facts
    S state;
    const char* notice;
  };
  // Some steps replace one bad fact with another, because one fact can feed two rules. The
  // passport goes from an unknown schema to a bad signature before it is accepted. The client goes
  // from 1.27, where the server is behind, to 1.25, where the client is behind, and then to
  // 1.26.3, which matches. The admission record goes from closed to admitting to absent while the
  // server stays silent for 600 s, giving three different notices.
  const Step steps[] = {
      {"(nothing)", [](auto&, auto&) {}, S::Running, R"({"code":"RUNNING"})"},
      {"game stopped", [](auto& f, auto&) { f.game_running = false; }, S::Launching, R"({"code":"LAUNCHING"})"},
      {"launch over", [](auto& f, auto&) { f.launching = false; }, S::LauncherUpdateRequired,
       R"({"code":"LAUNCHER_BELOW_MINIMUM","min":"0.2.0"})"},
      {"launcher updated", [](auto& f, auto&) { f.launcher_minimum.reset(); }, S::SteamNotRunning,
       R"({"code":"STEAM_NOT_RUNNING"})"},
      {"Steam started", [](auto& f, auto&) { f.steam_running = true; }, S::SteamLoginRequired,
       R"({"code":"STEAM_SIGNED_OUT"})"},
      {"signed in", login(SteamLoginKind::SignedIn), S::DayzUpdateRequired, R"({"code":"DAYZ_DOWNLOADING","size":5})"},
      {"DayZ updated", dayz(DayzStateKind::UpToDate), S::BattleyeMissing, R"({"code":"BATTLEYE_MISSING"})"},
      {"BattlEye restored", [](auto& f, auto&) { f.battleye_present = true; }, S::SystemSetupRequired,
       R"({"code":"MAP_COUNT_LOW","have":65530,"need":1048576})"},
      {"map count raised", map_count(2'097'152), S::LauncherUpdateRequired, R"({"code":"LAUNCHER_UPDATE_REQUIRED"})"},
      {"passport of a known schema, badly signed", passport(PassportState::rejected(DocumentError::bad_signature())),
       S::PassportInvalid, R"({"code":"PASSPORT_REJECTED","error":{"code":"BAD_SIGNATURE"}})"},
      {"passport accepted", passport(PassportState::accepted(5, "b", false)), S::ServerUnavailable,
       R"({"code":"SERVER_CLOSED","reason":"RESTART","open_at":99})"},
      {"server admits again", admits(), S::ServerUnavailable, R"({"code":"SERVER_UNREACHABLE"})"},
      {"admission record too old to tell", no_admission(), S::ServerUnavailable, R"({"code":"SERVER_UNAVAILABLE"})"},
      {"server answers on 1.26", answers("1.26"), S::ServerUpdating,
       R"({"code":"SERVER_GAME_UPDATING","client":"1.27","server":"1.26"})"},
      {"client rolled back to 1.25", client("1.25"), S::GameVersionMismatch,
       R"({"code":"GAME_VERSION_MISMATCH","client":"1.25","server":"1.26"})"},
      {"client on 1.26.3", client("1.26.3"), S::ModsNotReady, R"({"code":"MOD_LIST_INCOMPLETE"})"},
      {"passport names the whole list", incomplete(false), S::ServerUpdating, R"({"code":"PASSPORT_STALE"})"},
      {"passport matches again", stale(false), S::ModsNotReady, R"({"code":"MODS_MISSING","count":1})"},
      {"missing mod fetched", [](auto&, auto& s) { s.mods[6].state = M::Ready; }, S::ModsNotReady,
       R"({"code":"MODS_DOWNLOADING","count":1})"},
      {"download done", [](auto&, auto& s) { s.mods[5].state = M::Ready; }, S::ModsNotReady,
       R"({"code":"MODS_UPDATE_PENDING","count":1})"},
      {"update fetched", [](auto&, auto& s) { s.mods[4].state = M::Ready; }, S::ModsNotReady,
       R"({"code":"MODS_UNKNOWN","count":1})"},
      {"version known", [](auto&, auto& s) { s.mods[3].state = M::Ready; }, S::ModsNotReady,
       R"({"code":"MODS_MISMATCH","count":1})"},
      {"mismatch mended", [](auto&, auto& s) { s.mods[2].state = M::Ready; }, S::ServerUpdating,
       R"({"code":"SERVER_REJECTED_UPDATE","count":1})"},
      {"server took the update", [](auto&, auto& s) { s.mods[1].state = M::Ready; }, S::ServerUpdating,
       R"({"code":"SERVER_UPDATING","count":1})"},
      {"server done updating", [](auto&, auto& s) { s.mods[0].state = M::Ready; }, S::Ready, R"({"code":"READY"})"},
  };
  for (const auto& step : steps) {
    step.change(f, s);
    const auto [state, notice] = shown(decide_readiness(f, s));
    // A failed check does not stop the walk. Later changes are still applied and checked, and the
    // label shows where the answers first went wrong.
    EXPECT_EQ(state_name(state), state_name(step.state)) << "after: " << step.repair;
    EXPECT_EQ(notice, step.notice) << "after: " << step.repair;
  }
}

// ---- mod_state and collect_mod_entries ------------------------------------------------------

WorkshopItem item(std::optional<std::string> local, std::optional<std::string> latest, bool installed = true,
                  bool downloading = false) {
  // The id and the path are fixed, since the table varies only the manifests and the two flags.
  // The empty value before the flags is the item's own name. With the default flags the item is
  // installed and not downloading.
  return WorkshopItem{"1559212036", "/lib/steamapps/workshop/content/221100/1559212036", local, latest,
                      std::nullopt, installed, downloading};
}

struct ModStateCase {
  const char* name;
  // Empty stands for a mod that Steam does not list. The test passes it on as a null pointer.
  std::optional<WorkshopItem> item;
  // The manifest the server requires. When it is empty, the mod is judged by Steam's latest and
  // the Workshop's manifest instead.
  std::optional<std::string> passport;
  // Empty means nothing is known from the Workshop. Details whose manifest is empty are a separate
  // case, which the table covers too.
  std::optional<WorkshopDetails> details;
  // In the same unit as the Workshop's update time and the grace, since the update time plus the
  // grace is compared with it.
  std::uint64_t now;
  std::uint64_t grace;
  ModState expected;
};

// The first rows settle what needs no comparison. A download under way is reported even when the
// files are absent or the local manifest already equals the required one. Otherwise no item or no
// files gives Missing, and an unknown local manifest gives Unknown. After that, a local manifest
// equal to the passport's is Ready, whatever the Workshop offers.
TEST(ModState, Table) {
  using M = ModState;
  // Serves the overflow rows. With an update time of max - 10 and a grace of 3,600, a plain
  // unsigned sum would wrap round to 3,589, and a current time of max would seem long past it,
  // giving ServerRejected. The sum has to stop at max, so the time is not past it and the answer
  // is ServerUpdating.
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t t = 1'700'000'000;  // the Workshop's last update
  // The end of the grace still belongs to it: at t + 3,600 the state is ServerUpdating, and at t +
  // 3,601 it is ServerRejected. An update time in the future also counts as within the grace.
  constexpr std::uint64_t grace = 3'600;
  // With the passport asking for P, this is the case where the clock decides: the player cannot
  // get anything newer, so the server is either still catching up or has rejected the update.
  const WorkshopDetails offers_l{"L", t};  // the Workshop's newest is what the player has
  // Take a local L and a required P. If the Workshop offers P, the player can still fetch it, so
  // UpdatePending. If it offers a third version W, the server is behind, so ServerUpdating. If it
  // offers L, the grace decides, and an unknown update time counts as ServerUpdating. Without a
  // passport manifest, a differing manifest from Steam or the Workshop gives UpdatePending, and
  // unknown values are ignored.
  const ModStateCase cases[] = {
      {"not installed", std::nullopt, "P", offers_l, t, grace, M::Missing},
      {"listed but without its files", item("L", "L", false), "P", offers_l, t, grace, M::Missing},
      {"first download under way", item(std::nullopt, std::nullopt, false, true), "P", offers_l, t, grace,
       M::Downloading},
      {"update download under way", item("L", "L", true, true), "L", offers_l, t, grace, M::Downloading},
      {"installed manifest unknown", item(std::nullopt, "L"), "P", offers_l, t, grace, M::Unknown},
      // With the passport's manifest.
      {"has what the server requires", item("P", "X"), "P", WorkshopDetails{"Y", t}, t, grace, M::Ready},
      {"differs, Workshop unknown", item("L", "L"), "P", std::nullopt, t, grace, M::Mismatch},
      {"differs, Workshop gives no manifest", item("L", "L"), "P", WorkshopDetails{std::nullopt, t}, t, grace,
       M::Mismatch},
      {"Workshop offers what the server requires", item("L", "L"), "P", WorkshopDetails{"P", t}, t, grace,
       M::UpdatePending},
      {"Workshop offers a third version", item("L", "L"), "P", WorkshopDetails{"W", t}, t, grace, M::ServerUpdating},
      {"player has the newest, update time unknown", item("L", "L"), "P", WorkshopDetails{"L", std::nullopt}, max,
       grace, M::ServerUpdating},
      {"player has the newest, within the grace", item("L", "L"), "P", offers_l, t + 60, grace, M::ServerUpdating},
      {"player has the newest, at the end of the grace", item("L", "L"), "P", offers_l, t + grace, grace,
       M::ServerUpdating},
      {"player has the newest, a second after the grace", item("L", "L"), "P", offers_l, t + grace + 1, grace,
       M::ServerRejected},
      {"no grace", item("L", "L"), "P", offers_l, t + 1, 0, M::ServerRejected},
      {"update time in the future", item("L", "L"), "P", offers_l, t - 500, grace, M::ServerUpdating},
      {"grace sum saturates", item("L", "L"), "P", WorkshopDetails{"L", max - 10}, max, grace, M::ServerUpdating},
      {"largest time and grace", item("L", "L"), "P", WorkshopDetails{"L", max}, max, max, M::ServerUpdating},
      // Without a passport manifest.
      {"Steam knows a newer one", item("L", "N"), std::nullopt, WorkshopDetails{"L", t}, t, grace, M::UpdatePending},
      {"current, Workshop unknown", item("L", "L"), std::nullopt, std::nullopt, t, grace, M::Ready},
      {"current, Steam knows no latest", item("L", std::nullopt), std::nullopt, offers_l, t, grace, M::Ready},
      {"Workshop offers another", item("L", "L"), std::nullopt, WorkshopDetails{"W", t}, t, grace, M::UpdatePending},
      {"Workshop gives no manifest", item("L", std::nullopt), std::nullopt, WorkshopDetails{std::nullopt, t}, t, grace,
       M::Ready},
  };
  for (const auto& c : cases) {
    // mod_state takes pointers that may be null, so an empty optional becomes nullptr and a filled
    // one the address of its value. That value lives in the row, which outlasts the call.
    const auto got = mod_state(c.item ? &*c.item : nullptr, c.passport, c.details ? &*c.details : nullptr, c.now,
                               c.grace);
    // The number of the enum value is used as an index into its name table, so both must have the
    // same order, starting at 0. Names make a failure readable.
    EXPECT_EQ(enum_names(json::Tag<ModState>{})[static_cast<std::size_t>(got)],
              enum_names(json::Tag<ModState>{})[static_cast<std::size_t>(c.expected)])
        << c.name;
  }
}

// The result follows the server's set, not Steam's list: 300, 100, 200, 400. Item 999 is installed
// but not in the set, so it is left out. Mod 400 is in the set but not installed, so it still gets
// an entry, marked Missing.
TEST(CollectModEntries, OnePerModInOrderWithNamesAndManifests) {
  // Mod 100 has no required manifest, so it is judged by Steam's and the Workshop's alone, and its
  // server value stays empty.
  const std::vector<ModRef> set = {{"300", "p3"}, {"100", std::nullopt}, {"200", "p2"}, {"400", "p4"}};
  // Steam's list in its own order, with an item the server does not use.
  const std::vector<WorkshopItem> installed = {
      {"200", "/c/200", "p2", "p2", std::nullopt, true, false},
      {"999", "/c/999", "x", "x", "Unrelated", true, false},
      {"100", "/c/100", "m1", "m1", "Own Name", true, false},
      {"300", "/c/300", "old", "old", std::nullopt, true, false},
  };
  // Mods 200 and 400 have no details here, which leaves the workshop value of their entries empty.
  // Mod 200 is Ready all the same, because its local p2 is what the server requires.
  const std::map<std::string, WorkshopDetails> details = {
      {"300", {"p3", 1'000}},
      {"100", {"m1", 1'000}},
  };
  // Names are looked for in the item first, then in this map, and the id is the last resort. Mod
  // 100 has both and keeps "Own Name", 200 takes "From Server", and 300 and 400 show their ids.
  const std::map<std::string, std::string> names = {{"100", "Server Name"}, {"200", "From Server"}};
  // The time and the grace do not decide anything here. Mod 300 has "old" and needs p3, which the
  // Workshop offers, so it is UpdatePending before the grace is looked at.
  const auto entries = collect_mod_entries(set, installed, details, 5'000, 3'600, names);
  const std::vector<ModEntry> expected = {
      {"300", "300", ModState::UpdatePending, "old", "p3", "p3"},
      {"100", "Own Name", ModState::Ready, "m1", std::nullopt, "m1"},
      {"200", "From Server", ModState::Ready, "p2", "p2", std::nullopt},
      {"400", "400", ModState::Missing, std::nullopt, "p4", std::nullopt},
  };
  // Compares whole vectors, so the length, the order and the fields of the entries must all agree.
  EXPECT_EQ(entries, expected);
  // Installed items alone produce no entries: an empty set gives an empty list.
  EXPECT_TRUE(collect_mod_entries({}, installed, details, 5'000, 3'600, names).empty());
}

// ---- mods_list_matches -----------------------------------------------------------------------

using Ids = std::vector<std::string>;

// The first list is the one held and the second is compared with it. In loose mode they cannot be
// swapped, since only the second may be the shorter one.
struct ListCase {
  Ids a;
  Ids b;
  // Strict needs the same ids in the same order. Loose also accepts an unbroken run taken from the
  // head or the tail of the held list.
  bool loose;
  bool expected;
};

// From 1, 2, 3 the loose mode accepts 2, 3 and 1, 2. It refuses 2, which touches neither end, and
// 1, 3, which has a gap. An empty second list passes as an empty run, but one longer than the held
// list fails even if it begins with the same ids.
TEST(ModsListMatches, Table) {
  const Ids abc{"1", "2", "3"};
  const ListCase cases[] = {
      {abc, {"1", "2", "3"}, false, true},
      {abc, {"1", "3", "2"}, false, false},
      {abc, {"2", "3"}, false, false},
      {{}, {}, false, true},
      {abc, {"1", "2", "3"}, true, true},
      {abc, {"2", "3"}, true, true},  // the tail
      {abc, {"1", "2"}, true, true},  // the head
      {abc, {"2"}, true, false},      // neither
      {abc, {"1", "3"}, true, false},
      {abc, {}, true, true},
      {{"1"}, {"1", "2"}, true, false},  // more than the held list
      {{}, {"1"}, true, false},
  };
  for (const auto& c : cases) {
    // The rows have no names, so a failure prints both lists and the mode to identify the row.
    EXPECT_EQ(mods_list_matches(c.a, c.b, c.loose), c.expected)
        << ::testing::PrintToString(c.a) << " / " << ::testing::PrintToString(c.b) << (c.loose ? " loose" : " strict");
  }
}

}  // namespace
}  // namespace kelo
