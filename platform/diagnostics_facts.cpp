/*
 * Collects the report's facts as ordered name and value pairs, from the log path and running
 * processes through Steam and the game to the system. Each stage depends on the one before:
 * without a home folder there is no Steam lookup, without Steam no login or game facts, and
 * without the game no version or state. A failed stage adds one "not found" line and its dependent
 * lines are absent.
 */
#include "platform/diagnostics_facts.hpp"

#include <fmt/format.h>

#include "core/dayz_state.hpp"
#include "platform/dayz_install.hpp"
#include "platform/game_facts.hpp"
#include "platform/process_list.hpp"
#include "platform/steam_install.hpp"
#include "platform/steam_login.hpp"

namespace kelo {

namespace {

// Names are compared whole and with case, so a process called "steamwebhelper" does not count as
// "steam".
bool has_process(const ProcessList& processes, std::initializer_list<std::string_view> names) {
  for (const auto& name : processes)
    for (std::string_view wanted : names)
      if (name == wanted) return true;
  return false;
}

// The signed-out state carries seconds, written as a duration.
std::string login_text(const SteamLoginState& state) {
  switch (state.kind) {
    case SteamLoginKind::SignedIn: return "SignedIn";
    case SteamLoginKind::SignedOut: return fmt::format("SignedOut({}s)", state.seconds);
    default: return "Unknown";
  }
}

std::string dayz_state_text(const DayzState& state) {
  // The doubled braces print as single ones, so a size of 1024 reads "Downloading { size: 1024 }".
  if (state.kind == DayzStateKind::Downloading) return fmt::format("Downloading {{ size: {} }}", state.size);
  return std::string(dayz_state_name(state.kind));
}

const char* yes_no(bool b) { return b ? "yes" : "no"; }

}  // namespace

std::vector<std::pair<std::string, std::string>> diagnostics_facts(const DataHome& data, const ReportPlaces& places) {
  std::vector<std::pair<std::string, std::string>> facts;
  facts.emplace_back("log", data.log.path.string());
  const auto processes = list_processes(places.proc_root);
  // A process list that could not be read gives "unknown", which keeps it apart from a list
  // without the process.
  facts.emplace_back("steam running",
                     !processes ? "unknown" : yes_no(has_process(*processes, {"steam.sh", "steam"})));
  facts.emplace_back("dayz running", !processes ? "unknown" : yes_no(has_process(*processes, {"dayz_x64.exe"})));

  const std::optional<std::filesystem::path> home = places.home ? places.home : home_folder();
  const std::optional<SteamInstall> steam = home ? find_steam_in(*home) : std::nullopt;
  if (!steam) {
    facts.emplace_back("steam", "not found");
  } else {
    facts.emplace_back("steam", steam->root.string() + (steam->flatpak ? " (flatpak)" : ""));
    facts.emplace_back("steam login", login_text(read_connection_log(*steam)));
    facts.emplace_back("proton battleye runtime", yes_no(battleye_runtime_installed(steam->root)));
    const auto dayz = find_dayz(steam->root);
    if (!dayz) {
      facts.emplace_back("dayz", "not found");
    } else {
      facts.emplace_back("dayz", dayz->game_dir.string());
      // The flags stand beside the state because the state may come from the content log instead.
      // A download seen only in the log, with no flags in the manifest, reads "Downloading { size:
      // 0 } (StateFlags None)".
      facts.emplace_back("dayz state",
                         fmt::format("{} (StateFlags {})", dayz_state_text(dayz->state),
                                     dayz->state_flags ? fmt::format("Some({})", *dayz->state_flags) : "None"));
      facts.emplace_back("dayz version", read_game_version(*dayz).value_or("unknown"));
      facts.emplace_back("battleye files", yes_no(battleye_files_present(*dayz)));
    }
  }
  // An unreadable count leaves the line out altogether.
  if (const auto count = read_max_map_count(places.max_map_count)) facts.emplace_back("vm.max_map_count", std::to_string(*count));
  for (auto& fact : system_facts(places.system)) facts.push_back(std::move(fact));
  return facts;
}

}  // namespace kelo
