/*
 * Checks the way from Steam's VDF texts to one chosen login. parse() turns literal text into a
 * tree, from which one test reads the active user number and another builds LoginUser records. The
 * last test chooses among records made by hand, using the active number if there is a usable one.
 * As the choice does not depend on the parsing tests, a failure there points to the rule itself.
 */
#include "core/steam_users.hpp"

#include <gtest/gtest.h>

namespace kelo {

// Readable failure output.
void PrintTo(const LoginUser& u, std::ostream* os) {
  *os << "{" << u.persona_name.value_or("(none)") << ", " << u.steam_id << ", " << u.timestamp
      << ", " << u.most_recent << "}";
}

namespace {

// A text that does not parse is reported, and an empty value is returned so that the caller can go
// on to its next case.
VdfValue parse(std::string_view text) {
  auto doc = parse_vdf(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? *doc : VdfValue{};
}

// Keys match in any letter case, and the first of two equal keys counts: "+7" before "8" gives 7.
// A plus sign is accepted, while a minus sign or an object as the value gives no result.
TEST(ActiveUserFromRegistry, WalksTheKeyPath) {
  // Opens five objects, which tail closes again, so the text between them sits directly inside
  // "Steam".
  const std::string head = R"("Registry" { "HKCU" { "Software" { "Valve" { "Steam" { )";
  const std::string tail = "} } } } }";
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {head + R"("ActiveProcess" { "pid" "1" "ActiveUser" "39734273" })" + tail, 39734273},
      {R"("registry" { "hkcu" { "software" { "valve" { "steam" { "activeprocess" { "activeuser" "0" } } } } } })",
       0},
      {head + R"("ActiveProcess" { "ActiveUser" "+7" "ActiveUser" "8" })" + tail, 7},
      {head + R"("ActiveProcess" { "ActiveUser" "-1" })" + tail, std::nullopt},
      {head + R"("ActiveProcess" { "ActiveUser" { } })" + tail, std::nullopt},
      {head + R"("ActiveProcess" "text")" + tail, std::nullopt},
      // The first ActiveProcess is a text: a later object is never consulted.
      {head + R"("ActiveProcess" "x" "ActiveProcess" { "ActiveUser" "5" })" + tail, std::nullopt},
      {head + tail, std::nullopt},
      {R"("Other" "x")", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(active_user_from_registry(parse(text)), want) << text;
  }
}

TEST(CollectLoginUsers, EntriesToUsers) {
  // The raw string is interrupted for the second user because escapes are not interpreted inside
  // it. The ordinary literal puts real control characters into the name.
  const VdfValue doc = parse(R"("users" {
    "76561198000000001" { "PersonaName" "  Player One  " "MostRecent" "1" "Timestamp" "1700000000" }
    "76561198000000002" { "personaname" ")" "\x01\x02\t" R"(" "mostrecent" "01" "timestamp" "-5" }
    "76561198000000003" { "MostRecent" "true" "Timestamp" { } "PersonaName" { } }
    "76561198000000004" "a text value"
    "not a number" { "PersonaName" "ghost" }
    "+76561198000000005" { }
  })");
  // The child and its object are dereferenced directly, so the text above must contain a "users"
  // object.
  const auto users = collect_login_users(*vdf_child(doc, "users")->value.object());
  // Only the key decides whether an entry becomes a user: the text entry stays, "not a number" is
  // dropped. Unusable values fall back one by one, so "-5" gives timestamp 0, "01" is not most
  // recent, and a name of control characters counts as missing.
  const std::vector<LoginUser> want = {
      {"Player One", 76561198000000001ull, 1700000000, true},
      {std::nullopt, 76561198000000002ull, 0, false},
      {std::nullopt, 76561198000000003ull, 0, false},
      {std::nullopt, 76561198000000004ull, 0, false},
      {std::nullopt, 76561198000000005ull, 0, false},
  };
  EXPECT_EQ(users, want);
}

TEST(PickLoginUser, ChoiceRule) {
  // A Steam ID here is this base plus a 32-bit account number. The active column holds the bare
  // account number, so an active 2 means the user base + 2.
  constexpr std::uint64_t base = 76561197960265728ull;
  auto user = [](std::uint64_t id, bool recent, std::uint64_t stamp) {
    // LoginUser takes the timestamp before the flag, the reverse of this helper's parameters.
    return LoginUser{std::nullopt, id, stamp, recent};
  };
  struct Case {
    const char* name;
    std::vector<LoginUser> users;
    std::optional<std::uint64_t> active;
    std::optional<std::uint64_t> want;
  };
  // An active number from 1 to 0xFFFF'FFFF decides alone, so a missing 3 gives nobody even if
  // another user is most recent. Otherwise the most recent users compete by timestamp, or all
  // valid users if none is marked. With recent stamps 5 and 7, 7 wins and the unmarked 9 is not
  // considered. A tie gives nobody.
  const Case cases[] = {
      {"one most recent, no active user", {user(base + 1, false, 9), user(base + 2, true, 1)},
       std::nullopt, base + 2},
      {"active user 0 falls back to most recent", {user(base + 1, false, 9), user(base + 2, true, 1)}, 0,
       base + 2},
      {"active user above 32 bits falls back", {user(base + 2, true, 1)}, 0x1'0000'0000ull, base + 2},
      {"active user named", {user(base + 1, true, 9), user(base + 2, false, 1)}, 2, base + 2},
      {"active user missing: nobody", {user(base + 1, true, 9)}, 3, std::nullopt},
      {"two most recent: the later", {user(base + 1, true, 5), user(base + 2, true, 7), user(base + 3, false, 9)},
       std::nullopt, base + 2},
      {"two most recent tied: nobody", {user(base + 1, true, 7), user(base + 2, true, 7)}, std::nullopt,
       std::nullopt},
      {"none recent: greatest timestamp", {user(base + 1, false, 0), user(base + 2, false, 3)}, std::nullopt,
       base + 2},
      {"none recent, tied at zero: nobody", {user(base + 1, false, 0), user(base + 2, false, 0)},
       std::nullopt, std::nullopt},
      {"account number 0 is never chosen", {user(base, true, 9)}, std::nullopt, std::nullopt},
      {"account number 0 as active id", {user(base, false, 9)}, 0, std::nullopt},
      {"outside the individual range", {user(base + 0x1'0000'0000ull, true, 9), user(5, true, 9)},
       std::nullopt, std::nullopt},
      {"out-of-range users do not count as recent", {user(5, true, 9), user(base + 1, false, 1)},
       std::nullopt, base + 1},
      {"highest account number", {user(base + 0xFFFF'FFFFull, false, 0)}, 0xFFFF'FFFFull,
       base + 0xFFFF'FFFFull},
      {"no users", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto picked = pick_login_user(c.users, c.active);
    // Reduces the pick to its ID, so that "nobody" and a chosen user can be compared with the same
    // column.
    EXPECT_EQ(picked ? std::optional(picked->steam_id) : std::nullopt, c.want) << c.name;
  }
}

}  // namespace
}  // namespace kelo
