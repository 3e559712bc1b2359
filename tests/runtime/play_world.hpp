// A machine and a community on which a player can play, for the tests that run the whole launcher
// (the headless driver, the window): under a fresh HOME a running Steam client, the game and one
// Workshop mod installed at the version its server asks for; a `curl` first on PATH that answers
// as Steam's Workshop service does; the game server "alpha" answering queries with that mod; the
// signed catalog naming it and its signed passport on a loopback HTTPS host; and the
// configuration file that points the launcher's core at all of it.
#pragma once

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "tests/runtime/catalog_documents.hpp"
#include "tests/runtime/fake_steam.hpp"
#include "tests/support/a2s_bytes.hpp"
#include "tests/support/fake_a2s.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/https_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo::testing {

// The game refuses to load below this kernel limit on memory mappings; a test machine is often
// below it. The launcher runs in a mount namespace of its own where a file stands in for the
// limit, so the machine's own setting is never read or changed. As root that is a plain mount
// namespace; an ordinary user gets it inside a user namespace of its own, in which the user is
// root (`unshare -rm`).
inline std::vector<std::string> mount_namespace_command() {
  if (geteuid() == 0) return {"/usr/bin/unshare", "-m"};
  return {"/usr/bin/unshare", "-r", "-m"};
}

// The command line that runs a program (appended to it) with `limit` standing in for the limit.
inline std::vector<std::string> with_map_count(const std::filesystem::path& file, std::uint64_t limit) {
  write_file(file, std::to_string(limit) + "\n");
  auto command = mount_namespace_command();
  for (std::string arg : {std::string("/bin/sh"), std::string("-c"),
                          std::string(R"(mount --bind "$0" /proc/sys/vm/max_map_count && exec "$@")"), file.string()})
    command.push_back(std::move(arg));
  return command;
}

// Why the stand-in for the limit cannot be made here (what the attempt said); none when it can.
inline std::optional<std::string> map_count_unavailable() {
  const TempDir dir;
  std::string line = "/usr/bin/timeout 20 ";
  for (const auto& arg : with_map_count(dir / "max_map_count", 2'000'000)) line += "'" + arg + "' ";
  line += "/bin/sh -c 'test \"$(cat /proc/sys/vm/max_map_count)\" = 2000000 || echo the limit read otherwise' 2>&1";
  FILE* out = popen(line.c_str(), "r");
  if (!out) return "no shell to try it";
  std::string said;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, out)) said += chunk;
  const int status = pclose(out);
  if (status == 0 && said.empty()) return std::nullopt;
  while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.pop_back();
  return fmt::format("`{}` cannot stand a file in for the kernel's mapping limit: {}",
                     fmt::join(mount_namespace_command(), " "), said.empty() ? "it failed, or ran past 20 s" : said);
}

// The world's options. `more_servers`: catalog server records listed after "alpha". `server_held`:
// "alpha" answers no query until `server().answer()`, so that the launcher is ready only from
// then on.
struct PlayWorldOptions {
  std::vector<std::string> more_servers;
  bool server_held = false;
};

class PlayWorld {
 public:
  static constexpr std::string_view mod_id = "1559212036";

  explicit PlayWorld(const PlayWorldOptions& options = {})
      : server_(nlohmann::json{
            {"held", options.server_held},
            {"info", to_hex(a2s_bytes::info_payload({}))},
            {"rules", to_hex(a2s_bytes::rules_payload(
                          a2s_bytes::blob_rules(a2s_bytes::mod_blob({{7, 1559212036, "CF"}}))))}}) {
    steam_.start_client();
    // Steam's Workshop service through the curl the launcher asks: the manifest installed here is
    // the newest it offers.
    programs_.add("curl", fmt::format(R"({{"response": {{"publishedfiledetails": [)"
                                      R"({{"publishedfileid": "{}", "result": 1, "hcontent_file": "4711"}}]}}}})",
                                      mod_id));
    const auto library = home() / ".local/share/Steam";
    put_file(library / "steamapps/appmanifest_221100.acf",
             "\"AppState\"\n{\n\t\"appid\"\t\"221100\"\n\t\"installdir\"\t\"DayZ\"\n\t\"StateFlags\"\t\"4\"\n}\n");
    put_file(game() / "DayZ_BE.exe", "MZ");
    put_file(game() / "BattlEye/BEClient_x64.dll", "MZ");
    put_file(library / "steamapps/workshop/appworkshop_221100.acf",
             fmt::format("\"AppWorkshop\"\n{{\n\t\"WorkshopItemsInstalled\"\n\t{{\n\t\t\"{}\"\n"
                         "\t\t{{\n\t\t\t\"manifest\"\t\"4711\"\n\t\t}}\n\t}}\n}}\n",
                         mod_id));
    put_file(library / "steamapps/workshop/content/221100" / mod_id / "addons/cf.pbo", "pbo");

    const std::string alpha = fmt::format(
        R"({{"id": "alpha", "name": "Alpha", "host": "127.0.0.1", "port": 2302, "query_port": {},)"
        R"( "passport_key": "{}", "passport_url": "{}"}})",
        server_.port(), catalog_key().public_text, host_.url("/alpha/pointer.json"));
    // The server's passport names the mod at the version installed here.
    const std::string passport = fmt::format(
        R"({{"schema": 1, "server": "alpha", "build": "1.26.159040", "revision": 1,)"
        R"( "mods": [{{"id": "{}", "manifest": "4711"}}]}})",
        mod_id);
    host_.on("/alpha/pointer.json", FixtureAnswer::text(200, R"({"schema": 1, "revision": 1})"));
    host_.on("/alpha/passport-1.json", FixtureAnswer::text(200, passport));
    host_.on("/alpha/passport-1.sig", FixtureAnswer::text(200, sign_p256(catalog_key(), passport)));
    std::vector<std::string> servers{alpha};
    servers.insert(servers.end(), options.more_servers.begin(), options.more_servers.end());
    const std::string body = catalog_json({.expires_at = wall_now + 86'400, .servers = servers});
    host_.on("/catalog.json", FixtureAnswer::text(200, body));
    host_.on("/catalog.json.sig", FixtureAnswer::text(200, sign_p256(catalog_key(), body)));

    write_file(config(), nlohmann::json{{"catalog_keys", {catalog_key().public_text}},
                                        {"catalog_url", host_.url("/catalog.json")},
                                        {"extra_ca_file", host_.ca_file().string()},
                                        {"timing", {{"tick_every", 0.3}}}}
                             .dump());
  }
  PlayWorld(const PlayWorld&) = delete;
  PlayWorld& operator=(const PlayWorld&) = delete;

  const std::uint64_t wall_now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());

  std::filesystem::path home() const { return steam_.home().path(); }
  std::filesystem::path game() const { return home() / ".local/share/Steam/steamapps/common/DayZ"; }
  // The launcher's data directory.
  std::filesystem::path data() const { return home() / ".config/com.tamsu.kelolauncher"; }
  // The core's configuration file (as the headless driver reads it).
  std::filesystem::path config() const { return work_ / "driver.json"; }
  // The command line a program is appended to so that it finds the game's mapping limit met.
  std::vector<std::string> wrapper() const { return with_map_count(work_ / "max_map_count", 2'000'000); }
  // What the player's game is started with on "alpha", and where its mod link points.
  static std::string launch_arguments() {
    return fmt::format("-applaunch 221100 -nolauncher -connect=127.0.0.1 -port=2302 -mod=@{}", mod_id);
  }
  static std::filesystem::path mod_link_target() {
    return std::filesystem::path("../../workshop/content/221100") / std::string(mod_id);
  }

  FakeSteam& steam() { return steam_; }
  FakePrograms& programs() { return programs_; }
  FakeA2sServer& server() { return server_; }

 private:
  FakeSteam steam_;
  FakePrograms programs_;
  FakeA2sServer server_;
  HttpsFixture host_;
  TempDir work_;
};

}  // namespace kelo::testing
