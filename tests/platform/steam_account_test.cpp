/*
 * Checks how the Steam account is picked from Steam's own files in a fake home folder. An
 * ActiveUser number other than 0 in the registry decides; otherwise the account flagged MostRecent
 * in loginusers.vdf is taken. The helpers build both files as text, and outcome() turns a result
 * into one string, so one table can compare accounts, absence and errors. The last test covers the
 * cached avatar, which comes back as a data URL if its size and content are accepted.
 */
#include "platform/steam_account.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/platform/steam_fixture.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::put_file;

constexpr const char* one = "76561198000000001";  // account number 39734273
// Account number 39734274. loginusers.vdf names an account by the long id, the registry by this
// short number.
constexpr const char* two = "76561198000000002";

// The name goes in without escaping, so a quote or backslash in it would change the structure of
// the text.
std::string user(const char* id, std::string_view name, bool recent, std::string_view stamp) {
  return fmt::format("\t\"{}\"\n\t{{\n\t\t\"PersonaName\"\t\t\"{}\"\n\t\t\"MostRecent\"\t\t\"{}\"\n"
                     "\t\t\"Timestamp\"\t\t\"{}\"\n\t}}\n",
                     id, name, recent ? "1" : "0", stamp);
}

std::string users(const std::string& body) { return "\"users\"\n{\n" + body + "}\n"; }

// Doubled braces are fmt's way to write a single one; only the last "{}" is filled in.
std::string registry(std::string_view active_user) {
  return fmt::format(
      R"("Registry" {{ "HKCU" {{ "Software" {{ "Valve" {{ "Steam" {{ "ActiveProcess" {{ "ActiveUser" "{}" }} }} }} }} }} }})",
      active_user);
}

// The account's id and name, or the error text, or "none".
std::string outcome(const tl::expected<std::optional<SteamAccount>, std::string>& r) {
  if (!r) return "error: " + r.error();
  if (!*r) return "none";
  // An account read from these files must not count as verified, which is checked here for every
  // case that yields one.
  EXPECT_FALSE((*r)->verified);
  return (*r)->id + " " + (*r)->name.value_or("(no name)");
}

TEST(ReadSteamAccount, FilesAndChoice) {
  struct Case {
    const char* name;
    std::optional<std::string> registry_text;  // nothing: no registry.vdf
    std::optional<std::string> users_text;     // nothing: no loginusers.vdf
    std::string want;
  };
  // Flag and time disagree on purpose: One has the later stamp (200 against 100) but Two has the
  // flag, so getting Two shows that the flag decides.
  const std::string both = user(one, "One", false, "200") + user(two, "Two", true, "100");
  // A number that matches no account gives "none" and does not fall back to the flagged one. A
  // name without printable characters is dropped, but the account stays.
  const Case cases[] = {
      {"no registry, one most recent", std::nullopt, users(both), fmt::format("{} Two", two)},
      {"ActiveUser 0: most recent rule", registry("0"), users(both), fmt::format("{} Two", two)},
      {"ActiveUser names the account", registry("39734273"), users(both), fmt::format("{} One", one)},
      {"ActiveUser names someone absent", registry("5"), users(both), "none"},
      {"no accounts file", registry("39734273"), std::nullopt, "none"},
      {"users is a text", std::nullopt, std::string("\"users\" \"x\""), "none"},
      {"name of control characters only", std::nullopt,
       users(user(one, "\x01\x02\x7F", true, "1")), fmt::format("{} (no name)", one)},
      {"damaged accounts file", std::nullopt, std::string("\"users\" {"),
       "error: loginusers.vdf: the file is damaged: the file ends in the middle"},
      {"accounts file not UTF-8", std::nullopt, std::string("\"users\" { \"\xff\" { } }"),
       "error: loginusers.vdf: the file is not UTF-8 text"},
      {"damaged registry fails the whole read", std::string("}"), users(both),
       "error: registry.vdf: the file is damaged: a closing brace without an opening one"},
  };
  for (const Case& c : cases) {
    FakeHome home;
    const fs::path root = home.steam_root(".local/share/Steam");
    if (c.registry_text) put_file(home / ".steam/registry.vdf", *c.registry_text);
    if (c.users_text) put_file(root / "config/loginusers.vdf", *c.users_text);
    EXPECT_EQ(outcome(read_steam_account(SteamInstall{root, false})), c.want) << c.name;
  }
}

TEST(ReadSteamAccount, FlatpakRegistry) {
  FakeHome home;
  const fs::path root = home.steam_root(".var/app/com.valvesoftware.Steam/data/Steam");
  put_file(root / "config/loginusers.vdf",
           users(user(one, "One", true, "1") + user(two, "Two", false, "1")));
  // The number picks Two while the flag is on One, so the result proves that this registry was
  // read.
  put_file(home / ".var/app/com.valvesoftware.Steam/.steam/registry.vdf", registry("39734274"));
  // If this one were read instead, the outcome would be an error.
  put_file(home / ".steam/registry.vdf", "damaged {");
  EXPECT_EQ(outcome(read_steam_account(SteamInstall{root, true})), fmt::format("{} Two", two));
}

TEST(ReadSteamAccount, AvatarFromTheCache) {
  const std::string png = "\x89PNG\r\n\x1A\n";
  struct Case {
    const char* name;
    std::optional<std::string> picture;
    bool want;
  };
  std::string largest = png;
  // The limit of 131,072 bytes (128 KiB) is for the whole file, signature included.
  largest.resize(131'072, 'x');
  // The jpeg is stored under a .png name as well, so its content decides and not the extension.
  const Case cases[] = {
      {"no picture", std::nullopt, false},
      {"small png", png + "data", true},
      {"jpeg", std::string("\xFF\xD8\xFF\xE0rest"), true},
      {"largest accepted", largest, true},
      {"one byte too many", largest + "x", false},
      {"not a picture", std::string("GIF89a"), false},
  };
  for (const Case& c : cases) {
    FakeHome home;
    const fs::path root = home.steam_root(".local/share/Steam");
    put_file(root / "config/loginusers.vdf", users(user(one, "One", true, "1")));
    if (c.picture) put_file(root / "config/avatarcache" / fmt::format("{}.png", one), *c.picture);
    const auto account = read_steam_account(SteamInstall{root, false});
    // A refused or missing picture must not cost the account itself.
    ASSERT_TRUE(account.has_value() && account->has_value()) << c.name;
    EXPECT_EQ((*account)->avatar.has_value(), c.want) << c.name;
    if (c.want) {
      EXPECT_TRUE((*account)->avatar->starts_with("data:image/")) << c.name;
    }
  }
}

}  // namespace
}  // namespace kelo
