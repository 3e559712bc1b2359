/*
 * Checks how log text turns into states. Each parser case lists its log oldest line first, and
 * lines() joins it into one text before the result is compared. Content logs give an application's
 * update state or none, connection logs give a login state, and a login state from the log can
 * then be combined with one from the registry's active user. The time stamp parser has its own
 * table, with values in seconds since 1970. The tests share no state, and a failing row shows its
 * name or its input in the message.
 */
#include "core/steam_logs.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kelo {
namespace {

// Ends the last line with a newline too. An empty vector gives an empty text, and an empty entry
// gives a blank line inside the log.
std::string lines(const std::vector<std::string>& all) {
  std::string out;
  for (const auto& l : all) out += l + "\n";
  return out;
}

// Folds a missing state into the word "none", so one text column can expect either a state name or
// no state.
std::string content_result(const std::vector<std::string>& log) {
  // The application number is passed as text. Rows with 1161040 or 2211000 check that lines of
  // other applications do not count, even when their number starts with the same digits.
  const auto state = parse_content_log(lines(log), "221100");
  if (!state) return "none";
  return std::string(dayz_state_name(state->kind));
}

// The newest state line gives the base answer and the newest update line can override it. Update
// Required followed by Staging and then None gives UpdateQueued: the Staging line is no longer the
// newest, and None hands the decision back to the state line. An update line of another kind leads
// to "none" unless its value is None.
TEST(ParseContentLog, NewestMarkedLinesDecide) {
  const std::string t = "[2024-05-01 10:00:00] ";
  // The values after the colon are pieces separated by commas. Blanks around a piece are ignored,
  // but the piece must match as a whole, so "Update Started now" is not "Update Started".
  const std::string state = t + "AppID 221100 state changed : ";
  // This line only counts together with a state line, which is why rows that expect a result from
  // it put a state line first. Where that line is "Fully Installed," the result must come from the
  // update line, because that state alone gives "none".
  const std::string app_update = t + "AppID 221100 App update changed : ";
  struct Case {
    const char* name;
    std::vector<std::string> log;  // oldest first
    const char* want;
  };
  // When an update line has several pieces, their rank decides, not their order: Committing beats
  // Downloading, Downloading beats Staging, and Verifying Install beats Staging. A suspended
  // update is only reported as paused if Update Required stands in the same state line.
  const Case cases[] = {
      {"empty", {}, "none"},
      {"update required", {state + "Update Required,"}, "UpdateQueued"},
      {"update required among others", {state + "Fully Installed, Update Required ,"}, "UpdateQueued"},
      {"update running", {state + "Update Required,Update Running,"}, "Downloading"},
      {"update started with blanks", {state + "Fully Installed,  Update Started  ,"}, "Downloading"},
      {"more words after the piece", {state + "Update Started now,"}, "none"},
      {"suspended with update required", {state + "Update Required,Update Running (Suspended),"},
       "UpdatePaused"},
      {"suspended without update required", {state + "Update Running (Suspended),"}, "none"},
      {"fully installed", {state + "Fully Installed,"}, "none"},
      {"downloading and staging", {state + "Fully Installed,", app_update + "Downloading,Staging,"},
       "Downloading"},
      {"staging alone", {state + "Update Required,", app_update + "Staging,"}, "Applying"},
      {"committing", {state + "Fully Installed,", app_update + "Downloading,Committing,"}, "Applying"},
      {"verifying anywhere", {state + "Fully Installed,", app_update + "Verifying Install,Staging,"},
       "Validating"},
      {"App update None lets the state decide", {state + "Update Required,", app_update + " None "},
       "UpdateQueued"},
      {"only the newest update line counts",
       {state + "Update Required,", app_update + "Staging,", app_update + "None"}, "UpdateQueued"},
      {"update line of another kind",
       {state + "Update Required,", t + "AppID 221100 Game update changed : Running,"}, "none"},
      {"update line of another kind with None",
       {state + "Update Required,", t + "AppID 221100 Depot update changed : None"}, "UpdateQueued"},
      {"update line without a state line", {app_update + "Downloading,"}, "none"},
      {"other application", {t + "AppID 1161040 state changed : Update Required,"}, "none"},
      {"marker needs its blank", {t + "AppID 2211000 state changed : Update Required,"}, "none"},
      {"client start ends the scan",
       {state + "Update Required,", t + "] Client version: 1700000000"}, "none"},
      {"client start before the state line",
       {t + "] Client version: 1700000000", state + "Update Required,"}, "UpdateQueued"},
      {"newest state line decides", {state + "Update Required,", state + "Fully Installed,"}, "none"},
      {"carriage returns are dropped", {state + "Update Required,\r"}, "UpdateQueued"},
  };
  // The left side is a std::string, so EXPECT_EQ compares the characters of want and not its
  // address.
  for (const Case& c : cases) EXPECT_EQ(content_result(c.log), c.want) << c.name;
}

// The newest line that says something about the login decides. A client start or a session end
// cuts off what is older, so a logon before it no longer counts and the result is unknown.
TEST(ParseConnectionLog, LatestStateLineDecides) {
  // The state word runs from the second bracket to its comma. The account number at the end is not
  // 0, which keeps these rows out of the anonymous rule tested further down.
  const std::string on = "[2024-05-01 10:00:05] [Logged On,1] [U:1:39734273] ";
  const std::string off = "[2024-05-01 10:00:06] [Logged Off,2] [U:1:39734273] ";
  const std::string start = "[2024-05-01 10:00:00] ] Client version: 1700000000";
  struct Case {
    const char* name;
    std::vector<std::string> log;  // oldest first
    // signed_out carries a number of seconds. An explicit logoff gives 10 here, while the
    // anonymous sessions below give 15 or 0.
    SteamLoginState want;
  };
  const Case cases[] = {
      {"empty", {}, login_unknown()},
      {"logged on", {start, on + "ConnectionCompleted"}, signed_in()},
      {"lines without a state word are skipped", {on, "free text", "[x] no comma here"}, signed_in()},
      {"logged off after logged on", {start, on, off}, login_unknown()},
      {"user logoff", {start, on, "[2024-05-01 10:00:07] user initiated logoff"}, signed_out(10)},
      {"other state word", {start, "[2024-05-01 10:00:05] [Connecting,1] x"}, login_unknown()},
      {"ten-character word other than Logged Off", {start, "[t] [Logged Out,1] x"}, login_unknown()},
      {"client start first", {on, start}, login_unknown()},
      {"session ended first", {on, "[t] Log session ended"}, login_unknown()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_connection_log(lines(c.log)), c.want) << c.name;
  }
}

// An anonymous session normally means signed out with 15. It becomes 0 only when the previous run
// ends with a session end line, holds a logoff with no later logon, and the new run starts 0 to 5
// seconds after that end. With the end at 09:59:58, a start at 10:00:03 is 5 seconds later and
// gives 0, and one at 10:00:04 gives 15.
TEST(ParseConnectionLog, AnonymousSessionLooksAtThePreviousRun) {
  // Account number 0 in the last bracket marks the session as anonymous, even though the state
  // word says Logged On.
  const std::string anon = "[2024-05-01 10:00:10] [Logged On,1] [U:1:0] anonymous";
  const std::string prev_on = "[2024-05-01 09:00:00] [Logged On,1] [U:1:39734273] ";
  // The gap is not measured from this line. It lies 13 seconds before a start at 10:00:03, and
  // that row still expects 0.
  const std::string logoff = "[2024-05-01 09:59:50] user initiated logoff";
  const std::string ended = "[2024-05-01 09:59:58] Log session ended";
  // Builds the line that separates two runs. Only the time varies, since the gap to the previous
  // session end is what these rows test.
  auto start_at = [](const char* time) { return fmt::format("[{}] ] Client version: 1", time); };
  struct Case {
    const char* name;
    std::vector<std::string> log;
    SteamLoginState want;
  };
  // The blank entries in the restart row show that empty lines between the session end and the
  // next start are passed over when the last line of the previous run is looked up.
  const Case cases[] = {
      {"no run start", {anon}, signed_out(15)},
      {"nothing before the run", {start_at("2024-05-01 10:00:00"), anon}, signed_out(15)},
      {"player logged off just before a restart",
       {prev_on, logoff, ended, "", "  ", start_at("2024-05-01 10:00:03"), anon}, signed_out(0)},
      {"restart right at the end", {logoff, ended, start_at("2024-05-01 09:59:58"), anon}, signed_out(0)},
      {"restart five seconds later", {logoff, ended, start_at("2024-05-01 10:00:03"), anon}, signed_out(0)},
      {"restart six seconds later", {logoff, ended, start_at("2024-05-01 10:00:04"), anon}, signed_out(15)},
      {"run start older than the end", {logoff, ended, start_at("2024-05-01 09:59:57"), anon}, signed_out(15)},
      {"previous run stayed logged on", {logoff, prev_on, ended, start_at("2024-05-01 10:00:00"), anon},
       signed_out(15)},
      {"previous run has no logoff", {start_at("2024-05-01 08:00:00"), ended, start_at("2024-05-01 10:00:00"), anon},
       signed_out(15)},
      {"previous run never started", {ended, start_at("2024-05-01 10:00:00"), anon}, signed_out(15)},
      {"last line of the previous run is no session end",
       {logoff, "[2024-05-01 09:59:58] something", start_at("2024-05-01 10:00:00"), anon}, signed_out(15)},
      {"no log time on the end line", {logoff, "Log session ended", start_at("2024-05-01 10:00:00"), anon},
       signed_out(15)},
      {"a logged off line ends the anonymous rule",
       {start_at("2024-05-01 10:00:00"), anon, "[t] [Logged Off,2] [U:1:5] "}, login_unknown()},
      {"an anonymous logged off line is anonymous too",
       {logoff, ended, start_at("2024-05-01 10:00:00"), "[t] [Logged Off,2] [U:1:0] "}, signed_out(0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_connection_log(lines(c.log)), c.want) << c.name;
  }
}

// Signed out beats both other states, and signed in beats unknown. If both sources say signed out,
// the smaller number is kept: 10 from the log and 15 from the registry give 10.
TEST(CombineLoginStates, SignedOutWinsWithTheFewestSeconds) {
  struct Case {
    SteamLoginState log, registry, want;
  };
  const Case cases[] = {
      {signed_in(), signed_out(15), signed_out(15)},      // ActiveUser 0, log says signed in
      {signed_out(10), signed_out(15), signed_out(10)},
      {signed_out(15), signed_out(0), signed_out(0)},
      {signed_out(10), login_unknown(), signed_out(10)},
      {login_unknown(), signed_in(), signed_in()},
      {signed_in(), login_unknown(), signed_in()},
      {login_unknown(), login_unknown(), login_unknown()},
  };
  for (const Case& c : cases) {
    // The rows have no name, so the two input states are printed to identify a failing one.
    EXPECT_EQ(combine_login_states(c.log, c.registry), c.want)
        << steam_login_state_name(c.log) << " " << steam_login_state_name(c.registry);
  }
  // The registry keeps a missing value apart from 0: missing is unknown, 0 is signed out. Its 15
  // is larger than the 10 of an explicit logoff, so the log's number wins when both are present.
  EXPECT_EQ(login_state_from_active_user(39734273), signed_in());
  EXPECT_EQ(login_state_from_active_user(0), signed_out(15));
  EXPECT_EQ(login_state_from_active_user(std::nullopt), login_unknown());
}

// Ranges are checked for each field alone, and a day past the end of its month runs on into the
// next: 30 February is 1 March in 2024 and 2 March in 2023. Second 60 is accepted and equals
// second 0 of the next minute. The row for 1970 expects a real 0, which must stay distinct from
// the empty result of a refused stamp.
TEST(ParseLogTime, CalendarTimeAsUtc) {
  // Expected values from Python's calendar.timegm.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"[2024-03-01 10:00:00] x", 1709287200},
      {"[2024-02-30 10:00:00]", 1709287200},  // days are not checked against the month
      {"[2023-02-30 10:00:00]", 1677751200},
      {"[2024/01/15T12_30_45]", 1705321845},  // separators are not checked
      {"[2024-+1-15 12:30:45]", 1705321845},
      {"[1970-01-01 00:00:00]", 0},
      {"[9999-12-31 23:59:59]", 253402300799},
      {"[2024-01-15 12:30:60]", 1705321860},  // a leap second
      {"[1969-12-31 23:59:59]", std::nullopt},
      {"[2024-13-01 00:00:00]", std::nullopt},
      {"[2024-00-01 00:00:00]", std::nullopt},
      {"[2024-01-32 00:00:00]", std::nullopt},
      {"[2024-01-00 00:00:00]", std::nullopt},
      {"[2024-01-01 24:00:00]", std::nullopt},
      {"[2024-01-01 00:60:00]", std::nullopt},
      {"[2024-01-01 00:00:61]", std::nullopt},
      {"[2024-01-01 00:00:0", std::nullopt},   // 19 bytes
      {" [2024-01-01 00:00:00]", std::nullopt},
      {"[2024-01-01 0a:00:00]", std::nullopt},
      {"[2024-01-01 -1:00:00]", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(parse_log_time(line), want) << line;
}

}  // namespace
}  // namespace kelo
