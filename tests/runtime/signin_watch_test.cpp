/*
 * Feeds hand-written Steam login readings to feed_signin_watch at chosen seconds and compares each
 * verdict, then checks which strings admissible_mod_id accepts. A scenario is one continuous
 * history: the watch and the launcher's mark live on through all its readings, so a verdict can
 * depend on the readings before it and their order matters. Times are computed from a fixed start,
 * so the tests never wait for real.
 */
#include <gtest/gtest.h>

#include "runtime/readiness_memory.hpp"
#include "runtime/readiness_refresh.hpp"

namespace kelo {
namespace {

using K = SteamLoginKind;

// One call to feed_signin_watch: the first three fields go in and `want` is the verdict that must
// come back.
struct Reading {
  int at;  // seconds from the scenario's start
  bool running;
  SteamLoginState log;
  K want;
};

struct Scenario {
  const char* name;
  std::uint8_t mark;  // the launcher's last action on Steam before the first reading
  std::vector<Reading> readings;
  // Compared once, after the last reading. A start mark has to be used up by then, while a close
  // mark has to survive.
  std::uint8_t mark_after;
};

// Readings sit on both sides of a limit. After a launcher start, second 89 is still Unknown and 90
// is SignedOut. Where Steam is first seen at 101, the same limit falls after 101 + 89 = 190, so
// 191 is the first SignedOut.
TEST(SignInWatch, TimingsOfTheVerdict) {
  const Scenario scenarios[] = {
      {"the launcher started Steam: 15 s settle, no verdict within 89 s of seeing it",
       steam_mark_started,
       {{0, true, signed_out(10), K::Unknown},
        {20, true, signed_out(10), K::Unknown},
        {89, true, signed_out(10), K::Unknown},
        {90, true, signed_out(10), K::SignedOut},
        {95, true, signed_in(), K::SignedIn}},
       steam_mark_none},
      {"Steam already running, no launcher action: the log's own settle time",
       steam_mark_none,
       {{0, true, signed_out(10), K::Unknown}, {9, true, signed_out(10), K::Unknown}, {10, true, signed_out(10), K::SignedOut}},
       steam_mark_none},
      {"closed by the launcher: the settle time is raised to 15 s and the mark stays",
       steam_mark_closed,
       {{0, true, signed_out(0), K::Unknown},
        {14, true, signed_out(0), K::Unknown},
        {15, true, signed_out(0), K::SignedOut},
        {16, true, signed_in(), K::SignedIn}},
       steam_mark_closed},
      {"no information after signed out: signed out for 60 s more, then unknown",
       steam_mark_none,
       {{0, true, signed_out(0), K::SignedOut},
        {20, true, login_unknown(), K::SignedOut},
        {79, true, login_unknown(), K::SignedOut},
        {80, true, login_unknown(), K::Unknown},
        {81, true, login_unknown(), K::Unknown}},
       steam_mark_none},
      {"no information without a signed-out verdict is unknown at once",
       steam_mark_none,
       {{0, true, signed_in(), K::SignedIn}, {3, true, login_unknown(), K::Unknown}},
       steam_mark_none},
      {"Steam seen starting gets the 89 s grace without a launcher action",
       steam_mark_none,
       {{0, true, signed_out(0), K::SignedOut},
        {100, false, signed_out(0), K::Unknown},
        {101, true, signed_out(0), K::Unknown},
        {190, true, signed_out(0), K::Unknown},
        {191, true, signed_out(0), K::SignedOut}},
       steam_mark_none},
      {"a signed-in entry ends the grace of a fresh start",
       steam_mark_none,
       {{0, false, login_unknown(), K::Unknown},
        {1, true, signed_in(), K::SignedIn},
        {2, true, signed_out(0), K::SignedOut}},
       steam_mark_none},
  };
  const MonotonicTime start{};
  for (const Scenario& sc : scenarios) {
    SignInWatch watch;
    std::uint8_t mark = sc.mark;
    for (const Reading& r : sc.readings) {
      const K got = feed_signin_watch(watch, mark, r.log, r.running, start + std::chrono::seconds(r.at));
      EXPECT_EQ(got, r.want) << sc.name << ", at " << r.at << " s";
    }
    EXPECT_EQ(mark, sc.mark_after) << sc.name;
  }
}

// 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value, so it passes and the next
// number is refused. A sign, a space or a trailing letter spoils the whole id; it is not read up
// to the first bad character.
TEST(ModIds, OnlyWorkshopIdsMayNameALink) {
  const struct {
    const char* id;
    bool ok;
  } cases[] = {
      {"1559212036", true},   {"18446744073709551615", true}, {"18446744073709551616", false},
      {"", false},            {"12a", false},                 {"../12", false},
      {"+12", false},         {"-1", false},                  {" 12", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admissible_mod_id(c.id), c.ok) << c.id;
}

}  // namespace
}  // namespace kelo
