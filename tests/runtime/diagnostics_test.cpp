/*
 * Checks the text of the diagnostics report: which lines it holds for a given home folder, and
 * that passwords, the site key and the home path do not stand in it. The DiagnosticsReport tests
 * hand the fake paths of ReportFixture straight to diagnostics_report, while the GetDiagnostics
 * tests start a coordinator and ask it, so that the secrets to mask come from its own state. A
 * test that looks for a log line in the report first waits with wait_for_log, since the report
 * reads the log from its file.
 */
#include "runtime/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/diagnostics.hpp"
#include "core/json_out.hpp"
#include "platform/platform.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/commands.hpp"
#include "runtime/coordinator.hpp"
#include "tests/platform/steam_fixture.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::ScopedEnv;

// Reads in binary mode, so the bytes come back unchanged. A file that cannot be opened gives an
// empty string; the golden test notices that because its snapshot mark is then missing.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A home folder with a Steam tree and DayZ in it, a process tree without Steam or the game, and
// fixed system files; the launcher's data folder lies inside the home.
struct ReportFixture {
  // Must stay the first member: steam, data and proc are built from it, and members are
  // initialised in the order of their declaration.
  testing::TempDir home;
  fs::path steam = home / ".local/share/Steam";
  fs::path data = home / ".config/com.tamsu.kelolauncher";
  fs::path proc = home / "proc";
  ReportPlaces places;
  // The report is compared with a fixed text, so the session variables get fixed values in place
  // of those of the desktop the tests run on.
  ScopedEnv session_type{"XDG_SESSION_TYPE", "x11"};
  ScopedEnv desktop{"XDG_CURRENT_DESKTOP", "GNOME"};
  ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
  ScopedEnv display{"DISPLAY", ":0"};

  ReportFixture() {
    put_file(steam / "steamapps/appmanifest_221100.acf",
             "\"AppState\"\n{\n\t\"appid\"\t\t\"221100\"\n\t\"installdir\"\t\t\"DayZ\"\n\t\"StateFlags\"\t\t\"4\"\n}\n");
    put_file(steam / "steamapps/common/DayZ/DayZ_BE.exe", "MZ");
    put_file(steam / "steamapps/common/DayZ/BattlEye/BEClient_x64.dll", "MZ");
    fs::create_directories(proc / "1");
    // Arguments in a Linux cmdline file end with a NUL byte. The length 14 counts the 13
    // characters of the path and that NUL, which a string made without a length would lose.
    put_file(proc / "1/cmdline", std::string("/usr/bin/bash\0", 14));
    put_file(home / "sys/max_map_count", "1048576\n");
    put_file(home / "sys/os-release", "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    put_file(home / "sys/osrelease", "6.1.0-test-amd64\n");
    put_file(home / "sys/drm/card0/device/vendor", "0x8086\n");
    put_file(home / "sys/drm/card0/device/device", "0x46a6\n");
    places.proc_root = proc;
    places.home = home.path();
    places.max_map_count = home / "sys/max_map_count";
    // sys/meminfo is named here but not written above, so the report is made with that one file
    // absent.
    places.system = SystemFiles{home / "sys/os-release", home / "sys/osrelease", home / "sys/drm", home / "sys/meminfo"};
  }

  Platform platform() const {
    Platform p;
    p.data_dir = data;
    p.log.path = data / "logs/launcher.log";
    return p;
  }
};

// "pw" is also the start of "pwned" in the seeded log, which shows that a secret is masked as a
// whole word and not inside a longer one.
const std::vector<std::string> secrets = {"hunter2", "pw", "K3Y-0123456789abcdef"};

// A log of more than the report's limit across the rotated and the current file, with the
// secrets in it as they could stand there.
std::string seed_log(const fs::path& logs) {
  std::string old_part, current;
  for (int i = 0; i < 600; ++i) old_part += fmt::format("2026-12-16T10:{:02}:{:02}Z filler line {:04} of the old file\n", i / 60, i % 60, i);
  for (int i = 0; i < 1200; ++i) current += fmt::format("2026-12-16T11:{:02}:{:02}Z filler line {:04}\n", i / 60 % 60, i % 60, i);
  // These lines come last so that the cut at the front of the tail cannot remove them. They hold a
  // password as a launch argument, the key and a password as bare words, and a path inside the
  // home folder.
  current +=
      "2026-12-16T12:00:00Z launch: asked Steam to start DayZ [\"-connect=203.0.113.5\", \"-password=hunter2\"]\n"
      "2026-12-16T12:00:01Z site key K3Y-0123456789abcdef seen; pw: pw, pwned stays\n"
      "2026-12-16T12:00:02Z opened " + logs.parent_path().string() + "/servers.json\n";
  put_file(logs / "launcher.log.1", old_part);
  put_file(logs / "launcher.log", current);
  // The rotated file goes first, as its lines are older; the test cuts its expected tail from this
  // joined text.
  return old_part + current;
}

Snapshot report_snapshot() {
  Snapshot s;
  s.seq = 7;
  s.launcher.version = "0.1.5";
  s.settings.profile_name = "Survivor";
  return s;
}

TEST(DiagnosticsReport, GoldenForAFakeHome) {
  ReportFixture f;
  const Platform platform = f.platform();
  const std::string whole_log = seed_log(platform.log.path.parent_path());
  const Snapshot snapshot = report_snapshot();

  const std::string text = diagnostics_report(platform, snapshot, "0.1.5", secrets, f.places);

  // The mark is nine bytes long: two newlines, the six characters of "-- log" and a newline. The
  // log text therefore starts at log_head + 9.
  const std::size_t log_head = text.find("\n\n-- log\n");
  ASSERT_NE(log_head, std::string::npos) << text;
  std::string snapshot_json;
  // The golden file has only a mark where the snapshot belongs, so a new snapshot field does not
  // call for an edit there.
  serialize_pretty(snapshot, snapshot_json);
  // Found from the sources, so the test reads it whatever folder it is started in.
  std::string golden = read_text(fs::path(KELO_TEST_SOURCE_DIR) / "runtime/golden/diagnostics_report.txt");
  const auto snapshot_at = golden.find("@SNAPSHOT@");
  ASSERT_NE(snapshot_at, std::string::npos) << "the golden report is missing or has no snapshot mark";
  golden.replace(snapshot_at, 10, snapshot_json);
  EXPECT_EQ(text.substr(0, log_head), golden);

  // The log section: whole lines only, no more than the limit of the file's tail, masked.
  const std::string log = text.substr(log_head + 9);
  // The subtraction needs a log at least as long as the limit, or it would wrap round. A cut by
  // bytes can land inside a line, so everything up to the first newline is dropped, which also
  // keeps the rest below the limit.
  const std::string tail = whole_log.substr(whole_log.size() - report_log_limit);
  const std::string expected_raw = tail.substr(tail.find('\n') + 1);
  EXPECT_LE(expected_raw.size(), report_log_limit);
  // The expected text goes through the same masking function, so this proves only the cut and the
  // order. The literal lines checked below prove the masking itself.
  EXPECT_EQ(log, mask_log_passwords(expected_raw, secrets, f.home.path().string()));
  EXPECT_TRUE(log.starts_with("2026-12-16T")) << log.substr(0, 80);
  EXPECT_TRUE(log.ends_with("[\"-connect=203.0.113.5\", \"-password=***\"]\n"
                            "2026-12-16T12:00:01Z site key *** seen; ***: ***, pwned stays\n"
                            "2026-12-16T12:00:02Z opened ~/.config/com.tamsu.kelolauncher/servers.json\n"))
      << log.substr(log.size() - 300);
  // "pw" is not in this list because "pwned" rightly stays in the text and contains it.
  for (const auto& secret : {"hunter2", "K3Y-0123456789abcdef", f.home.path().c_str()})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(DiagnosticsReport, WithoutSteamTheSteamLinesAreLeftOut) {
  ReportFixture f;
  fs::remove_all(f.steam);
  const std::string text = diagnostics_report(f.platform(), report_snapshot(), "0.1.5", {}, f.places);
  // One search across the line breaks: it fails if any other line about Steam or the game stands
  // between these.
  EXPECT_NE(text.find("\ndayz running: no\nsteam: not found\nvm.max_map_count: 1048576\nlinux: "), std::string::npos)
      << text.substr(0, 600);
  EXPECT_EQ(text.find("steam login"), std::string::npos);
}

TEST(DiagnosticsReport, SteamWithoutDayzAndUnreadableProcesses) {
  ReportFixture f;
  // The app manifest stays in place, so Steam is found and lists the game, but without its folder
  // the game counts as not found.
  fs::remove_all(f.steam / "steamapps/common");
  // With no process folder to read, the report must say "unknown" and not claim "no".
  f.places.proc_root = f.home / "no-proc";
  const std::string text = diagnostics_report(f.platform(), report_snapshot(), "0.1.5", {}, f.places);
  EXPECT_NE(text.find("steam running: unknown\ndayz running: unknown\n"), std::string::npos) << text.substr(0, 600);
  EXPECT_NE(text.find("\ndayz: not found\nvm.max_map_count: "), std::string::npos) << text.substr(0, 600);
  EXPECT_EQ(text.find("dayz state"), std::string::npos);
  EXPECT_EQ(text.find("battleye files"), std::string::npos);
}

TEST(GetDiagnostics, MasksServerPasswordsAndTheSiteKey) {
  testing::CoordinatorHarness h;
  h.config.builtin_servers =
      R"([{"id":"main","name":"Main","host":"203.0.113.5","port":2302,"query_port":27016,"password":"hunter2pw"}])";
  auto c = h.start();
  // The key is set in the state directly, on the strand that owns it, which spares the test a
  // whole sign-in.
  testing::on_strand(c, [](CoordinatorState& s) { s.sign_in.key = "K3Y-abcdefghijklmnop"; });
  c->log("secrets in a line: hunter2pw K3Y-abcdefghijklmnop");
  h.wait_for_log("secrets in a line");

  const auto secrets_held = testing::on_strand(c, [](CoordinatorState& s) { return report_secrets(s); });
  // The comparison fixes the order too: server passwords first, then the site key.
  EXPECT_EQ(secrets_held, (std::vector<std::string>{"hunter2pw", "K3Y-abcdefghijklmnop"}));

  const auto answer = testing::run_task(h.threads, get_diagnostics_command(c));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->is_string());
  const std::string text = answer->get<std::string>();
  EXPECT_TRUE(text.starts_with("KELO launcher 0.1.5\nos: linux x86_64\n\nlog: ")) << text.substr(0, 200);
  EXPECT_NE(text.find("secrets in a line: *** ***"), std::string::npos);
  EXPECT_EQ(text.find("hunter2pw"), std::string::npos);
  EXPECT_EQ(text.find("K3Y-abcdefghijklmnop"), std::string::npos);
  EXPECT_NE(text.find("connection check: not run\nlast game link: none\n"), std::string::npos);
}

// Masking knows only the passwords of servers that loaded: the reader's messages about the
// player's servers.json must not quote what they found, so a password in an entry that does not
// load reaches neither the log, the snapshot nor the report.
TEST(GetDiagnostics, APasswordInAnEntryThatDoesNotLoadIsNeverQuoted) {
  struct Case {
    const char* name;
    std::string entry;
    std::string password;  // as it would be written out
  };
  // The values differ in how an error message might print them. The negative number is looked for
  // without its sign, so it would be found written either way.
  const Case cases[] = {
      {"a number", R"({"id": "own", "name": "Own", "host": "203.0.113.9", "port": 2302, "password": 987654321})",
       "987654321"},
      {"a number with a fraction", R"({"id": "own", "name": "Own", "host": "203.0.113.9", "port": 2302, "password": 98765.4321})",
       "98765.4321"},
      {"a non-ASCII text where the port belongs",
       R"({"id": "own", "name": "Own", "host": "203.0.113.9", "port": "пароль-Ωmega", "password": "пароль-Ωmega"})",
       "пароль-Ωmega"},
      {"a non-ASCII text in a list", R"({"id": "own", "name": "Own", "host": "203.0.113.9", "port": 2302, "password": ["Zażółć-77"]})",
       "Zażółć-77"},
      {"a negative number", R"({"id": "own", "name": "Own", "host": "203.0.113.9", "port": 2302, "password": -4242424242})",
       "4242424242"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    testing::CoordinatorHarness h;
    testing::write_file(h.dir / "servers.json", R"({"servers": [)" + k.entry + "]}");
    auto c = h.start();
    const Snapshot shown = c->snapshot();
    ASSERT_TRUE(shown.config_error);
    EXPECT_EQ(shown.config_error->code, ConfigErrorCode::Invalid);
    EXPECT_EQ(shown.config_error->file, "servers.json");
    const std::string detail = shown.config_error->detail;
    EXPECT_NE(detail.find(" at line 1 column "), std::string::npos) << detail;  // the place is enough
    EXPECT_EQ(detail.find(k.password), std::string::npos) << detail;
    EXPECT_EQ(serialize(shown).find(k.password), std::string::npos);
    const auto answer = testing::run_task(h.threads, get_diagnostics_command(c));
    ASSERT_TRUE(answer);
    const std::string report = answer->get<std::string>();
    // The report does mention the broken file, so the missing password is not just the result of a
    // missing message.
    EXPECT_NE(report.find("servers.json"), std::string::npos);
    EXPECT_EQ(report.find(k.password), std::string::npos) << report;
    // A marker logged last: once it is in the file, the messages from the start have been written
    // before it.
    c->log("end of case");
    const std::string log = h.wait_for_log("end of case");
    EXPECT_NE(log.find("servers.json"), std::string::npos) << log;
    EXPECT_EQ(log.find(k.password), std::string::npos) << log;
  }
}

// A report carries the data folder's path and log lines as they are; bytes that are not UTF-8
// must reach the page as U+FFFD, never end the command (or the process) on the way out.
TEST(GetDiagnostics, AnswersValidJsonWhenThePathsAndTheLogHoldInvalidBytes) {
  testing::CoordinatorHarness h;
  // The byte 0xFF occurs nowhere in valid UTF-8, though a Linux file name may hold it. The folder
  // must be set before the start, which opens the log there.
  h.data_dir = h.dir / "kelo\xff-data";
  auto c = h.start();
  // 0xC3 opens a two-byte sequence that the following space does not complete, and 0xFE is never
  // valid.
  c->log("a line with \xfe\xc3 in it");
  h.wait_for_log("a line with");

  std::promise<CommandReply> answered;
  auto reply = answered.get_future();
  // Going through the dispatcher yields the reply as finished JSON text, the form in which bad
  // bytes would do harm. The answer comes through a callback, so a promise carries it to this
  // thread.
  CommandCall call{"get_diagnostics", nlohmann::json::object(),
                   [&answered](CommandReply r) { answered.set_value(std::move(r)); }};
  ASSERT_TRUE(invoke_dispatcher(CommandContext{c, {}}, call));
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const CommandReply r = reply.get();
  ASSERT_TRUE(r.ok) << r.json;
  const auto value = nlohmann::json::parse(r.json);  // strict: throws on bytes that are not UTF-8
  ASSERT_TRUE(value.is_string());
  const std::string text = value.get<std::string>();
  // The three UTF-8 bytes of U+FFFD. The log check below asks for one of them only, so it holds
  // however many marks the two bad bytes become.
  const std::string replaced = "\xEF\xBF\xBD";
  EXPECT_NE(text.find("kelo" + replaced + "-data/logs/launcher.log"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("a line with " + replaced), std::string::npos);
}

TEST(GetDiagnostics, AStepPastTheLimitAnswersTimedOut) {
  testing::CoordinatorHarness h;
  auto c = h.start();
  ReportFixture f;
  // Reading this process's command line blocks until the test opens the other end.
  fs::create_directories(f.proc / "4242");
  const fs::path fifo = f.proc / "4242/cmdline";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A limit of 200 ms, so that the test need not sit through the usual one.
  const RetryPolicy short_limit{std::chrono::milliseconds(200), {}, 1, false};
  const std::string text = testing::run_task(h.threads, diagnostics_text(c, f.places, short_limit));
  EXPECT_EQ(text, "diagnostics timed out");
  // Let the abandoned step end: once its reader is waiting, open and close the writing end.
  for (int i = 0; i < 500; ++i) {
    // A non-blocking open for writing fails as long as nobody has the pipe open for reading, so
    // success means the step is there. Closing it then gives that reader its end of file. The
    // tries last about five seconds, and a blocking open could hang the test.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace
}  // namespace kelo
