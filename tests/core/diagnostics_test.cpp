/*
 * Pins the text of the diagnostics report and three helpers: masking of secrets, normalizing of
 * Windows paths and collecting of names from path entries. The report tests take the snapshot from
 * report_snapshot, change it where needed and hand it to report, which adds fixed facts and one
 * log line. They compare literal pieces of the result, so wording, order and blank lines count.
 */
#include "core/diagnostics.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

using Secrets = std::vector<std::string>;

// A value after -password= is masked even with no secrets given. A plain value ends at white
// space, the no-break space included, or at a quote. A quoted one runs to its closing quote, or to
// the end of its line if there is none, so later lines survive. A value that is also a listed
// secret still ends up as one mask.
TEST(MaskLogPasswords, SecretsHomeAndGamePasswords) {
  struct Case {
    const char* name;
    std::string text;
    // The order given does not matter: with pass listed before password1, the longer one is still
    // masked whole, where the shorter one first would leave ***word1.
    Secrets secrets;
    // Trailing separators do not count, so /home/ann/ also matches a bare /home/ann. A home of "/"
    // has nothing left without its slash and changes no text.
    std::optional<std::string_view> home;
    std::string expected;
  };
  // A secret of four characters is masked even inside a word, a two-letter one only where no
  // letter or digit touches it: ab stays in cab and ab1 but goes in (ab). Some literals are split
  // after a hex escape because the escape takes in all hex digits that follow, and a and b are
  // such digits.
  const Case cases[] = {
      {"long secret inside a word", "xhunterx hunter", {"hunter"}, {}, "x***x ***"},
      {"four characters count as long", "abcdabcd", {"abcd"}, {}, "******"},
      {"short secret after a letter stays", "cab ab. (ab) ab", {"ab"}, {}, "cab ***. (***) ***"},
      {"short secret before a digit stays", "ab1 ab", {"ab"}, {}, "ab1 ***"},
      {"short secret next to a Cyrillic letter stays", "\xD0\xB6" "ab ab", {"ab"}, {}, "\xD0\xB6" "ab ***"},
      {"short secret after a mask counts as alone", "abab ab", {"abab", "ab"}, {}, "*** ***"},
      {"longest first", "password1 pass", {"pass", "password1"}, {}, "*** ***"},
      {"empty secrets are skipped", "text x", {"", "x"}, {}, "text ***"},
      {"JSON-escaped form", R"("pw": "a\"b\\c" and a"b\c)", {"a\"b\\c"}, {}, R"("pw": "***" and ***)"},
      {"home folder", "/home/ann/x /home/ann", {}, "/home/ann/", "~/x ~"},
      {"home of one slash masks nothing", "/usr/bin", {}, "/", "/usr/bin"},
      {"home with backslashes", "C:\\Users\\ann\\x", {}, "C:\\Users\\ann\\\\", "~\\x"},
      {"game password up to white space", "-password=abc def", {}, {}, "-password=*** def"},
      {"game password at the end", "x -password=", {}, {}, "x -password=***"},
      {"game password up to a quote", "\"-password=abc\" \"-name=x\"", {}, {}, "\"-password=***\" \"-name=x\""},
      {"quoted game password to its closing quote", "-password=\"a b\" -name=x", {}, {}, "-password=*** -name=x"},
      {"escaped quoted game password", R"(-password=\"a b\" x)", {}, {}, "-password=*** x"},
      {"unclosed quote to the end of the line", "-password=\"a b\nnext", {}, {}, "-password=***\nnext"},
      {"unclosed quote stops at its line though a later line quotes", "-password=\"a b\nnext \"q\" x", {}, {},
       "-password=***\nnext \"q\" x"},
      {"unclosed escaped quote stops at its line", "-password=\\\"a\n\\\"b\\\" x", {}, {}, "-password=***\n\\\"b\\\" x"},
      {"escaped quote ends a plain value", R"(\"-password=ab\" x)", {}, {}, R"(\"-password=***\" x)"},
      {"tab and line feed end a value", "-password=a\tb -password=c\nd", {}, {}, "-password=***\tb -password=***\nd"},
      {"no-break space ends a value", "-password=a\xC2\xA0" "b", {}, {}, "-password=***\xC2\xA0" "b"},
      {"server password behind -password= ends as one mask", "-password=hunter2 x", {"hunter2"}, {}, "-password=*** x"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_log_passwords(c.text, c.secrets, c.home), c.expected) << c.name;
}

TEST(NormalizeWindowsPath, TrimmedBackslashedLowerCase) {
  EXPECT_EQ(normalize_windows_path("  C:/Games/DAYZ/ \t"), "c:\\games\\dayz");
  // Lower-casing reaches beyond ASCII: the bytes C3 84 become C3 A4. Both trailing backslashes go,
  // not just one.
  EXPECT_EQ(normalize_windows_path("C:\\\xC3\x84rger\\\\"), "c:\\\xC3\xA4rger");
  EXPECT_EQ(normalize_windows_path(""), "");
}

TEST(SortedUniqueNames, FlaggedEntriesInTheFolders) {
  const std::vector<PathEntry> entries = {
      {true, "C:\\Games\\DayZ\\"}, {true, "c:/games/dayz"}, {false, "C:\\Games\\Steam"},
      {true, "D:\\Other"},         {true, "C:/Games/Steam/"}, {true, "Loose"}};
  // Matching ignores case, slash direction and a trailing slash, but the result keeps the last
  // path part as written, so DayZ and dayz both stay. Steam comes from the flagged entry, not the
  // unflagged one before it, and Other is in none of the folders. Capitals sort before small
  // letters.
  EXPECT_EQ(sorted_unique_names(entries, {"C:\\Games\\DayZ", "c:\\games\\steam", "loose"}),
            (std::vector<std::string>{"DayZ", "Loose", "Steam", "dayz"}));
  EXPECT_TRUE(sorted_unique_names({}, {"C:\\"}).empty());
}

// Everything but the version keeps its default, which the "none" and "not run" lines of the head
// test rely on.
Snapshot report_snapshot() {
  Snapshot s;
  s.launcher.version = "0.1.5";
  return s;
}

std::string report(const Snapshot& s, const Secrets& secrets = {}) {
  const ReportFacts facts = {{"log", "/data/logs/launcher.log"}, {"steam", "not found"}};
  return build_diagnostics_report(ReportInput{"0.1.5", facts, s, "2026-01-01T00:00:00Z a line\n", secrets, {}});
}

TEST(BuildDiagnosticsReport, HeadFactsAndChecks) {
  const std::string text = report(report_snapshot());
  // Only the head and the tail are compared, so fields can be added to the snapshot's JSON in
  // between without changing this test.
  const std::string head =
      "KELO launcher 0.1.5\nos: linux x86_64\n\n"
      "log: /data/logs/launcher.log\nsteam: not found\n"
      "steam account: none\ntime in the game: none\nkelo staff: none\nnews posts: 0\n"
      "\n-- checks\nconnection check: not run\nlast game link: none\nlast launch problem: none\n"
      "\n-- snapshot\n{\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_TRUE(text.ends_with("}\n\n-- log\n2026-01-01T00:00:00Z a line\n")) << text;
}

TEST(BuildDiagnosticsReport, CheckupLinkAndProblemLines) {
  struct Case {
    const char* name;
    // A lambda without captures converts to this pointer. Each row changes a fresh snapshot, so no
    // row sees the fields set by another.
    void (*change)(Snapshot&);
    std::string lines;
  };
  // A link's length is end minus begin: 160 - 100 gives 60 s, while 90 - 100 gives 0 s and not a
  // negative or wrapped number. A missing server reads "no server"; missing numbers read None, and
  // a present Wi-Fi value reads Some(40).
  const Case cases[] = {
      {"checkup without findings or link",
       [](Snapshot& s) {
         s.checkup = CheckupReport{CheckupPhase::Done, std::nullopt, {}, std::nullopt, true, 1700000000};
       },
       "connection check: Done at 1700000000 for no server: nothing found\nlast game link: none\n"},
      {"checkup with findings and link",
       [](Snapshot& s) {
         s.checkup = CheckupReport{CheckupPhase::Running,
                                   "main",
                                   {Finding::high_ping(180), Finding::of(FindingKind::ProxyOn)},
                                   LinkStats{20, 20, std::nullopt, std::nullopt},
                                   false,
                                   5};
       },
       "connection check: Running at 5 for main: HighPing { ms: 180 }; ProxyOn\n"
       "server queries: 20 sent, 20 lost, ping None ms, spread None ms\nlast game link: none\n"},
      {"last game link",
       [](Snapshot& s) { s.last_link = LinkSummary{100, 160, 2, 15, 7, 40, true, 1}; },
       "connection check: not run\n"
       "last game link: 60 s, 2 stalls (longest 15 s), 7 bad packets, weakest Wi-Fi Some(40), samples lost: true\n"},
      {"link that ends before it begins",
       [](Snapshot& s) { s.last_link = LinkSummary{100, 90, 0, 0, 0, std::nullopt, false, 0}; },
       "connection check: not run\n"
       "last game link: 0 s, 0 stalls (longest 0 s), 0 bad packets, weakest Wi-Fi None, samples lost: false\n"},
  };
  for (const auto& c : cases) {
    Snapshot s = report_snapshot();
    c.change(s);
    const std::string text = report(s);
    // Heading, lines and the following line are searched as one string, which proves their order
    // and that nothing stands between them.
    EXPECT_NE(text.find("\n-- checks\n" + c.lines + "last launch problem: none\n"), std::string::npos)
        << c.name << "\n" << text;
  }
  Snapshot s = report_snapshot();
  s.launch_problem = Problem::action_failed(Action::Launch, "boom");
  s.steam_account = SteamAccount{"76561198000000000", std::nullopt, std::nullopt, true};
  const std::string text = report(s);
  EXPECT_NE(text.find("steam account: confirmed by sign-in\n"), std::string::npos) << text;
  // This ties the report to debug_text; the literal in the next check catches a change in
  // debug_text itself.
  EXPECT_NE(text.find("last launch problem: " + debug_text(*s.launch_problem) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("last launch problem: ActionFailed { action: Launch, detail: \"boom\" }\n"), std::string::npos)
      << text;
}

TEST(BuildDiagnosticsReport, SecretsAreMaskedAcrossTheWholeText) {
  Snapshot s = report_snapshot();
  s.settings.profile_name = "sekret";
  // One secret sits in the snapshot and the other in the log line, where "a line" becomes "a ***",
  // so masking must cover both parts.
  const std::string text = report(s, {"sekret", "line"});
  EXPECT_EQ(text.find("sekret"), std::string::npos);
  EXPECT_NE(text.find("a ***\n"), std::string::npos);
}

}  // namespace
}  // namespace kelo
