// The rules behind the one answer the launcher gives at every moment: can the player play on the
// chosen server, and if not, why not. Pure: the caller gathers the facts and passes the time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/admission.hpp"
#include "core/dayz_state.hpp"
#include "core/live_server.hpp"
#include "core/mods_request.hpp"
#include "core/problem.hpp"
#include "core/readiness_record.hpp"
#include "core/steam_logs.hpp"
#include "core/workshop_item.hpp"

namespace kelo {

// The game maps more memory regions than stock kernels allow; below this it crashes on load.
inline constexpr std::uint64_t required_map_count = 1'048'576;

// Facts about this machine.
struct ReadinessFacts {
  std::optional<std::uint64_t> map_count;  // vm.max_map_count; absent when it could not be read
  DayzState dayz;
  // The catalog's minimum launcher version, present only when this launcher is below it.
  std::optional<std::string> launcher_minimum;
  std::optional<std::string> client_version;  // the installed game's version
  bool game_running = false;
  bool launching = false;
  bool steam_running = false;
  bool battleye_present = false;
  // Whether Steam is signed in; only a definite SignedOut stops the player.
  SteamLoginKind steam_signed_out = SteamLoginKind::Unknown;
  friend bool operator==(const ReadinessFacts&, const ReadinessFacts&) = default;
};

// Facts about the chosen server.
struct ServerFacts {
  std::vector<ModEntry> mods;       // as `collect_mod_entries` builds them
  std::optional<LiveServer> live;   // its last query answer; absent when it did not answer
  // Its last admission record, given only when observed at most 90 s away from now.
  std::optional<Admission> admission;
  std::uint64_t unanswered_secs = 0;  // seconds its queries have gone unanswered in a row
  PassportState passport;
  bool mod_list_incomplete = false;  // partial mod list and no passport names the whole list
  bool passport_stale = false;       // the reported mod list does not match the accepted passport
  friend bool operator==(const ServerFacts&, const ServerFacts&) = default;
};

// Why the player cannot play: the state and the one notice that names the reason.
struct NotReady {
  ReadinessState state = ReadinessState::Booting;
  Problem notice;
  friend bool operator==(const NotReady&, const NotReady&) = default;
};

// Nothing: ready (the caller shows READY with the notice READY).
using ReadinessVerdict = std::optional<NotReady>;

// The first rule that holds decides, in the order of what must be fixed first: the game or a
// launch under way, the launcher, Steam, the game install, the system, the passport, the server
// (admission, reachability, version), the mod list and the mods.
ReadinessVerdict decide_readiness(const ReadinessFacts& facts, const ServerFacts& server);

// The state of one server mod on this machine. `item`: its installed Workshop item, null when
// Steam lists none; `passport_manifest`: the manifest the server's passport requires;
// `details`: its published details, null when unknown. A server that still requires an older
// version than the Workshop's newest is taken to be updating for `grace_secs` after the
// Workshop's update, and to have rejected the update after that.
ModState mod_state(const WorkshopItem* item, const std::optional<std::string>& passport_manifest,
                   const WorkshopDetails* details, std::uint64_t now, std::uint64_t grace_secs);

// One entry per mod of `mod_set`, in its order, with its state, its name (from the mod's own
// files, else from `names`, which the server reports, else its id) and the three manifests:
// installed, required by the server, offered by the Workshop.
std::vector<ModEntry> collect_mod_entries(std::span<const ModRef> mod_set, std::span<const WorkshopItem> installed,
                                          const std::map<std::string, WorkshopDetails>& details,
                                          std::uint64_t now, std::uint64_t grace_secs,
                                          const std::map<std::string, std::string>& names);

// Whether the mod ids a server reports (b) agree with a list held for it (a). Strict: the same
// ids in the same order. Loose, for a server that may report only part of its list: b is empty,
// or b is the tail of a, or b is the head of a.
bool mods_list_matches(std::span<const std::string> a, std::span<const std::string> b, bool loose);

}  // namespace kelo
