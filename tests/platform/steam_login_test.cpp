/*
 * Checks the login state that read_connection_log draws from two sources: the connection log under
 * the install root and the active user in registry.vdf under home. Tests write either or both into
 * a fake home and compare the combined answer.
 */
#include "platform/steam_login.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/platform/steam_fixture.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::put_file;

// Doubled braces are fmt's escape for one literal brace, so active_user goes into the single {}
// pair: registry("5") ends its innermost block with "ActiveUser" "5".
std::string registry(std::string_view active_user) {
  return fmt::format(
      R"("Registry" {{ "HKCU" {{ "Software" {{ "Valve" {{ "Steam" {{ "ActiveProcess" {{ "ActiveUser" "{}" }} }} }} }} }} }})",
      active_user);
}

TEST(ReadConnectionLog, LogAndRegistryTogether) {
  const std::string logged_on = "[2024-05-01 10:00:05] [Logged On,1] [U:1:5] x\n";
  const std::string logoff = "[2024-05-01 10:00:05] user initiated logoff\n";
  struct Case {
    const char* name;
    std::optional<std::string> registry_text;  // nothing: no file
    std::string log;
    SteamLoginState want;
  };
  // The number in signed_out is the wait: an active user of 0 alone gives 15, and with a logoff in
  // the log it drops to 10. A damaged registry, or one without an active user, gives unknown and
  // not signed out.
  const Case cases[] = {
      {"both say signed in", registry("5"), logged_on, signed_in()},
      {"active user 0 wins over the log", registry("0"), logged_on, signed_out(15)},
      {"the log's logoff is the shorter wait", registry("0"), logoff, signed_out(10)},
      {"registry alone", registry("5"), "", signed_in()},
      {"no registry, log unknown", std::nullopt, "", login_unknown()},
      {"no registry, log signed in", std::nullopt, logged_on, signed_in()},
      {"damaged registry", std::string("\"Registry\" {"), "", login_unknown()},
      {"no active user", std::string("\"Registry\" { }"), "", login_unknown()},
  };
  for (const Case& c : cases) {
    FakeHome home;
    const fs::path root = home.steam_root(".local/share/Steam");
    if (c.registry_text) put_file(home / ".steam/registry.vdf", *c.registry_text);
    // An empty log text means no log file at all, not an empty one.
    if (!c.log.empty()) put_file(root / "logs/connection_log.txt", c.log);
    EXPECT_EQ(read_connection_log(SteamInstall{root, false}), c.want) << c.name;
  }
}

TEST(ReadConnectionLog, FlatpakRegistryLivesInTheApplicationFolder) {
  FakeHome home;
  const fs::path root = home.steam_root(".var/app/com.valvesoftware.Steam/data/Steam");
  // The two registries disagree and there is no log, so the answer shows which file the flatpak
  // flag picked.
  put_file(home / ".steam/registry.vdf", registry("5"));
  put_file(home / ".var/app/com.valvesoftware.Steam/.steam/registry.vdf", registry("0"));
  EXPECT_EQ(read_connection_log(SteamInstall{root, true}), signed_out(15));
  EXPECT_EQ(read_connection_log(SteamInstall{root, false}), signed_in());
}

}  // namespace
}  // namespace kelo
