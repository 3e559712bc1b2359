// A machine on which the player could play: Steam running under a temporary HOME with DayZ, its
// BattlEye files and Workshop mods installed, a memory-map limit that suffices, a stand-in for
// the Workshop Web API (a `curl` first on PATH) and a fake game server answering A2S queries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/fake_steam.hpp"
#include "tests/support/a2s_bytes.hpp"
#include "tests/support/fake_a2s.hpp"
#include "tests/support/fake_programs.hpp"

namespace kelo::testing {

// The A2S answers of a DayZ server with these Workshop mods, in load order; `delay_ms` holds each answer back.
inline nlohmann::json dayz_server_answers(const std::vector<std::uint64_t>& mods, int delay_ms = 0) {
  using namespace a2s_bytes;
  std::vector<Mod> listed;
  // DayZ servers list their mods last to first.
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) listed.push_back(Mod{0, *it, fmt::format("Mod {}", *it)});
  nlohmann::json config{{"info", to_hex(info_payload(Info{}))}, {"rules", to_hex(rules_payload(blob_rules(mod_blob(listed))))}};
  if (delay_ms > 0) config["delay_ms"] = delay_ms;
  return config;
}

class GameMachine {
 public:
  GameMachine() : root_(steam.home() / ".local/share/Steam") {
    put_file(root_ / "steamapps/appmanifest_221100.acf",
             "\"AppState\"\n{\n\t\"appid\"\t\t\"221100\"\n\t\"installdir\"\t\t\"DayZ\"\n\t\"StateFlags\"\t\t\"4\"\n}\n");
    put_file(game_dir() / "DayZ_BE.exe", "MZ");
    put_file(game_dir() / "BattlEye/BEClient_x64.dll", "MZ");
    // No details unless a test gives some: every request fails as without a network.
    web.add("curl", "", 7);
    steam.start_client();
  }

  FakeSteam steam;
  FakePrograms web;

  const std::filesystem::path& steam_root() const { return root_; }
  std::filesystem::path game_dir() const { return root_ / "steamapps/common/DayZ"; }
  std::filesystem::path dumps_dir() const {
    return root_ / "steamapps/compatdata/221100/pfx/drive_c/users/steamuser/AppData/Local/DayZ";
  }

  // Installs Workshop items with their manifests, replacing the record of installed items.
  void install_mods(const std::map<std::string, std::string>& manifests) {
    std::string entries;
    for (const auto& [id, manifest] : manifests) {
      entries += fmt::format("\"{}\" {{ \"manifest\" \"{}\" }}\n", id, manifest);
      put_file(root_ / "steamapps/workshop/content/221100" / id / "addons/a.pbo", "x");
    }
    put_file(root_ / "steamapps/workshop/appworkshop_221100.acf",
             fmt::format("\"AppWorkshop\" {{ \"WorkshopItemsInstalled\" {{ {} }} }}\n", entries));
  }

  // The Web API's answer naming the Workshop's newest manifest of each mod.
  void workshop_offers(const std::map<std::string, std::string>& newest) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, manifest] : newest)
      list.push_back({{"publishedfileid", id}, {"result", 1}, {"hcontent_file", manifest}, {"time_updated", 1'700'000'000}});
    web.add("curl", nlohmann::json{{"response", {{"publishedfiledetails", list}}}}.dump());
  }

  // A coordinator harness whose server list holds these servers and whose memory-map limit
  // suffices.
  static void prepare(CoordinatorHarness& h, const nlohmann::json& servers) {
    h.config.builtin_servers = servers.dump() + "\n";
    const auto file = h.dir / "max_map_count";
    write_file(file, "1048576\n");
    h.max_map_count_file = file;
  }

 private:
  std::filesystem::path root_;
};

// A server list entry at 127.0.0.1 with the game port 2302.
inline nlohmann::json listed_server(const std::string& id, std::uint16_t query_port, nlohmann::json extra = {}) {
  nlohmann::json s{{"id", id}, {"name", id}, {"host", "127.0.0.1"}, {"port", 2302}, {"query_port", query_port}};
  if (extra.is_object()) s.update(extra);
  return s;
}

}  // namespace kelo::testing
