/*
 * Runs the launcher's update check and install commands against a local HTTPS server, test signing
 * keys and an AppImage in a temporary folder. The usual path is to publish a manifest and package,
 * start the coordinator, run the check, then run the install, which needs the version the check
 * left in the coordinator's state. The results are read from the file on disk, the recorded
 * restarts, the update state and the log. Configuration is finished before start() is called. The
 * later tests call the state functions directly or run the periodic check loop with shortened
 * intervals.
 */
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json_out.hpp"
#include "platform/child_command.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/launcher_update.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/fake_steam.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/https_fixture.hpp"
#include "tests/support/minisign_keys.hpp"

namespace kelo {
namespace {

using nlohmann::json;
using testing::CoordinatorHarness;
using testing::FixtureAnswer;
using testing::HttpsFixture;
using testing::MinisignKeys;
using testing::read_file;
using testing::run_task;
using testing::TempDir;
using testing::write_file;

// Both paths share one folder because the check refuses a release that is not next to its
// manifest.
constexpr const char* manifest_path = "/launcher/kelo/latest.json";
constexpr const char* package_path = "/launcher/kelo/KELO-0.1.6.AppImage";

// A coordinator whose updater reads the fixture's manifest and replaces an AppImage in a
// temporary folder; restarts are recorded, not made.
struct UpdateRig {
  // The install looks for the game among the machine's processes: tests that start a fake game
  // take turns with this one.
  testing::MachineTurn turn;
  // Members are built in this order and destroyed in reverse, so the turn above is held before the
  // server, keys and harness exist and until they are gone.
  HttpsFixture server;
  MinisignKeys keys;
  TempDir place;
  CoordinatorHarness h;
  std::mutex restarts_mutex;
  std::vector<std::filesystem::path> restarts;
  // 13 + 4096 = 4109 bytes: long enough to exceed the 2000-byte cap of the oversize test and to
  // have a byte 100 to tamper with.
  std::string package = "new launcher " + std::string(4096, 'n');

  UpdateRig() {
    // The client has to accept the certificate of the local server, so it is pointed at the
    // fixture's own authority file.
    h.client_options.ca_file = server.ca_file();
    h.config.updater = UpdaterConfig{server.url(manifest_path), keys.public_key_file()};
    UpdaterMachine m;
    m.kind = PackageKind::AppImage;
    m.arch = "x86_64";
    m.appimage = place / "KELO.AppImage";
    // The program to start again is the AppImage itself here, so the restart is expected with the
    // same path that was replaced.
    m.program = *m.appimage;
    m.work_root = place / "work";
    // The folder exists before any install, so the tests can list it afterwards and expect it to
    // be empty whether the install succeeded or failed.
    std::filesystem::create_directories(m.work_root);
    m.environment = current_environment();
    // Returning an empty optional lets the install command succeed. The callback captures this, so
    // the rig must stay where it was built, and the lock is there because the call may come from a
    // harness thread.
    m.restart = [this](const std::filesystem::path& p) -> std::optional<std::string> {
      std::lock_guard lock(restarts_mutex);
      restarts.push_back(p);
      return std::nullopt;
    };
    h.updater_machine = m;
    // Known old contents, so a refused install can be told from a replaced file by reading it
    // back.
    write_file(*m.appimage, "old launcher");
  }

  std::string appimage() { return read_file(place / "KELO.AppImage"); }

  // The manifest offers `version` at `url` with `signature`; the package is served at its path.
  void offer(const std::string& version, const std::string& url, const std::string& signature) {
    // The platform key joins the system, the architecture and the package kind, matching arch and
    // kind set in the constructor; a Deb machine needs "linux-x86_64-deb" instead.
    const json m = {{"version", version},
                    {"platforms", {{"linux-x86_64-appimage", {{"url", url}, {"signature", signature}}}}}};
    server.on(manifest_path, FixtureAnswer::text(200, m.dump()));
  }
  // Signed and served bytes are separate so that a test can serve something other than what was
  // signed. The version goes into the signature's comment, for example "timestamp:1
  // version:0.1.6". A second call replaces the earlier manifest and package answers.
  void offer_signed(const std::string& version, const std::string& signed_bytes, const std::string& served_bytes) {
    offer(version, server.url(package_path), keys.sign(signed_bytes, "timestamp:1 version:" + version));
    server.on(package_path, FixtureAnswer::text(200, served_bytes));
  }
};

// Success gives a JSON null, which equals no action_failed object, so a command that wrongly
// succeeds fails the comparison.
json problem_of(const CommandResult& r) { return r ? json() : kelo::json::value_tree(r.error()); }

// The comparison is with the whole object, so an additional field in the problem would fail the
// tests as well.
json action_failed(const char* action, const std::string& detail) {
  return {{"code", "ACTION_FAILED"}, {"action", action}, {"detail", detail}};
}

TEST(LauncherUpdate, SignedReleaseIsCheckedDownloadedVerifiedInstalledAndRestarted) {
  UpdateRig rig;
  rig.offer_signed("0.1.6", rig.package, rig.package);
  auto c = rig.h.start();
  EXPECT_TRUE(c->snapshot().launcher.self_update);

  // The check must come first: it stores the offered version, and without one the install answers
  // "no update found".
  ASSERT_TRUE(run_task(rig.h.threads, check_update_command(c)));
  testing::on_strand(c, [](CoordinatorState& s) {
    EXPECT_EQ(s.update.available, "0.1.6");
    EXPECT_EQ(s.update.phase, (UpdatePhase{UpdateCheck::Checked, false, UpdateInstall::Idle}));
    EXPECT_TRUE(s.update.next_check.has_value());
  });
  EXPECT_NE(rig.h.wait_for_log("launcher update: 0.1.6 available").find("available"), std::string::npos);

  const auto result = run_task(rig.h.threads, install_update_command(c));
  ASSERT_TRUE(result) << problem_of(result).dump();
  EXPECT_EQ(rig.appimage(), rig.package);
  struct stat st {};
  ASSERT_EQ(::stat((rig.place / "KELO.AppImage").c_str(), &st), 0);
  // The mask drops the file type bits. The new file needs its execute bits, or the launcher could
  // not be started again from it.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Stops the test here on a wrong count, since the next line reads element 0.
  ASSERT_EQ(rig.restarts.size(), 1u);
  EXPECT_EQ(rig.restarts[0], rig.place / "KELO.AppImage");
  // The private download folder goes with the install, and nothing is left next to the AppImage.
  EXPECT_TRUE(testing::names_in(rig.place / "work").empty());
  EXPECT_EQ(testing::names_in(rig.place.path()), (std::vector<std::string>{"KELO.AppImage", "work"}));
  testing::on_strand(c, [](CoordinatorState& s) {
    EXPECT_EQ(s.update.phase.install, UpdateInstall::Idle);
    // The attempt stays recorded after a success, which keeps update_install_target from choosing
    // 0.1.6 again by itself.
    EXPECT_EQ(s.update.install_attempt, "0.1.6");
    EXPECT_EQ(s.update.install_counter, 1u);
  });
  // Waits for the later of the two lines; once it is in the file, the download line logged before
  // it is there too.
  const std::string log = rig.h.wait_for_log("launcher update: installing 0.1.6");
  EXPECT_NE(log.find("launcher update: downloading 0.1.6\n"), std::string::npos);
}

TEST(LauncherUpdate, LegacySignatureOfTheWholeFileIsAcceptedToo) {
  UpdateRig rig;
  // The last argument asks for minisign's older form, which signs the file's own bytes instead of
  // their BLAKE2b hash.
  rig.offer("0.1.6", rig.server.url(package_path), rig.keys.sign(rig.package, "version:0.1.6", true));
  rig.server.on(package_path, FixtureAnswer::text(200, rig.package));
  auto c = rig.h.start();
  ASSERT_TRUE(run_task(rig.h.threads, check_update_command(c)));
  const auto result = run_task(rig.h.threads, install_update_command(c));
  ASSERT_TRUE(result) << problem_of(result).dump();
  EXPECT_EQ(rig.appimage(), rig.package);
}

// Each case first lets the check see a good 0.1.6, then swaps the server's answers before the
// install. The failure therefore arises in the install, which reads the manifest again, and each
// case has to give its own detail text, leave the old file alone and restart nothing.
TEST(LauncherUpdate, PackagesThatFailTheirCheckAreNeverInstalled) {
  struct Case {
    const char* name;
    std::function<void(UpdateRig&)> serve;
    std::string detail;
  };
  const Case cases[] = {
      {"another key",
       [](UpdateRig& r) {
         // These keys are only needed for making the signature; the updater keeps the rig's public
         // key, so the key does not match although the signature fits the bytes.
         const MinisignKeys other;
         r.offer("0.1.6", r.server.url(package_path), other.sign(r.package, "version:0.1.6"));
         r.server.on(package_path, FixtureAnswer::text(200, r.package));
       },
       "the package was signed with another key"},
      {"a tampered byte",
       [](UpdateRig& r) {
         std::string tampered = r.package;
         // Flips the lowest bit, turning an 'n' (0x6E) into an 'o' (0x6F). The length stays the
         // same, so only the signature can reveal the change.
         tampered[100] ^= 1;
         r.offer_signed("0.1.6", r.package, tampered);
       },
       "the package's signature does not match"},
      {"signed for another version",
       [](UpdateRig& r) {
         // Key and bytes are right here; only the version in the signed comment differs from the
         // manifest's 0.1.6. Without this rule a correctly signed package of one version could be
         // offered under the number of another.
         r.offer("0.1.6", r.server.url(package_path), r.keys.sign(r.package, "timestamp:1 version:0.1.7"));
         r.server.on(package_path, FixtureAnswer::text(200, r.package));
       },
       "the package was signed for version 0.1.7, not 0.1.6"},
      {"signed without a version",
       [](UpdateRig& r) {
         // The comment carries no "version:" entry, and a signature that does not say which
         // version it covers is refused rather than accepted.
         r.offer("0.1.6", r.server.url(package_path), r.keys.sign(r.package, "timestamp:1 file:x"));
         r.server.on(package_path, FixtureAnswer::text(200, r.package));
       },
       "the package's signature names no version"},
      {"not found",
       [](UpdateRig& r) { r.server.on(package_path, FixtureAnswer::text(404, "gone")); },
       "Download request failed with status: 404"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    UpdateRig rig;
    rig.offer_signed("0.1.6", rig.package, rig.package);
    auto c = rig.h.start();
    ASSERT_TRUE(run_task(rig.h.threads, check_update_command(c)));
    // The manifest keeps offering 0.1.6 in every case, so none of them ends early with the
    // "manifest now offers" refusal.
    k.serve(rig);
    const auto result = run_task(rig.h.threads, install_update_command(c));
    EXPECT_EQ(problem_of(result), action_failed("UPDATE_LAUNCHER", k.detail));
    EXPECT_TRUE(rig.appimage() == "old launcher");
    EXPECT_TRUE(rig.restarts.empty());
    EXPECT_TRUE(testing::names_in(rig.place / "work").empty());
    testing::on_strand(c, [](CoordinatorState& s) {
      EXPECT_EQ(s.update.phase.install, UpdateInstall::Failed);
      EXPECT_EQ(s.update.available, "0.1.6");  // the offer stays
    });
    EXPECT_NE(rig.h.wait_for_log("launcher update: install failed: ").find(k.detail), std::string::npos);
  }
}

TEST(LauncherUpdate, ManifestThatMovedOnBetweenCheckAndInstallIsRefused) {
  UpdateRig rig;
  rig.offer_signed("0.1.6", rig.package, rig.package);
  auto c = rig.h.start();
  ASSERT_TRUE(run_task(rig.h.threads, check_update_command(c)));
  // The 0.1.7 package is correctly signed for 0.1.7, so the only ground for refusal is that it is
  // not the version the check stored.
  rig.offer_signed("0.1.7", rig.package, rig.package);
  EXPECT_EQ(problem_of(run_task(rig.h.threads, install_update_command(c))),
            action_failed("UPDATE_LAUNCHER", "the manifest now offers 0.1.7"));
  EXPECT_EQ(rig.appimage(), "old launcher");
  testing::on_strand(c, [](CoordinatorState& s) { EXPECT_EQ(s.update.phase.install, UpdateInstall::Failed); });
}

TEST(LauncherUpdate, ReleaseElsewhereThanNextToTheManifestIsRefusedAtTheCheck) {
  // The first path lies in another folder; the second is in the right folder but has a query
  // string, which is refused as well. No package is served, as the manifest alone decides.
  for (const std::string path : {"/launcher/other/KELO.AppImage", "/launcher/kelo/KELO.AppImage?v=2"}) {
    SCOPED_TRACE(path);
    UpdateRig rig;
    rig.offer("0.1.6", rig.server.url(path), rig.keys.sign(rig.package, "version:0.1.6"));
    auto c = rig.h.start();
    EXPECT_EQ(problem_of(run_task(rig.h.threads, check_update_command(c))),
              action_failed("CHECK_UPDATE", "the release is not next to the manifest"));
    testing::on_strand(c, [](CoordinatorState& s) {
      EXPECT_EQ(s.update.phase.check, UpdateCheck::Failed);
      // A refused release leaves no offer behind, so there is nothing for a later install to pick
      // up.
      EXPECT_FALSE(s.update.available.has_value());
    });
    // Two lines: the check's, then the command's. The writer may not have reached the second
    // when the first is in the file, so the wait is for the second.
    const std::string log = rig.h.wait_for_log("CheckUpdate failed");
    EXPECT_NE(log.find("CheckUpdate failed"), std::string::npos) << log;
    EXPECT_NE(log.find("launcher update: check failed: the release is not next to the manifest"), std::string::npos)
        << log;
  }
}

TEST(LauncherUpdate, OversizePackageIsRefusedWhileItDownloads) {
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared length" : "no length");
    UpdateRig rig;
    // Must be set before start(), like the other machine settings the tests change.
    rig.h.updater_machine->package_cap = 2000;
    rig.offer("0.1.6", rig.server.url(package_path), rig.keys.sign(rig.package, "version:0.1.6"));
    // 3 << 20 is 3145728 bytes, far over the cap of 2000. With a declared length the size is known
    // up front, without one only from counting what arrives; both must end in the same message.
    // The bytes are not the signed ones, yet the size is what gets reported.
    rig.server.on(package_path, FixtureAnswer::sized(3 << 20, declared));
    auto c = rig.h.start();
    ASSERT_TRUE(run_task(rig.h.threads, check_update_command(c)));
    EXPECT_EQ(problem_of(run_task(rig.h.threads, install_update_command(c))),
              action_failed("UPDATE_LAUNCHER", "the package is larger than 2000 bytes"));
    EXPECT_EQ(rig.appimage(), "old launcher");
    EXPECT_TRUE(testing::names_in(rig.place / "work").empty());
  }
}

TEST(LauncherUpdate, PackageGoesToTheSystemInstallerBehindTheAdministratorPrompt) {
  UpdateRig rig;
  // A stand-in for the system's privilege helper that runs what it is given, with a system PATH as
  // the real one gives; the installer records its arguments and what the file it was handed holds.
  const auto bin = rig.place / "bin";
  std::filesystem::create_directories(bin);
  const auto record = rig.place / "installer-args";
  const auto copy = rig.place / "installer-file";
  write_file(bin / "pkexec", "#!/bin/sh\nPATH=/usr/bin:/bin exec \"$@\"\n");
  std::filesystem::permissions(bin / "pkexec", std::filesystem::perms::owner_all);
  // The first argument goes into one file and the contents of the second argument's file into
  // another, so both can be compared after the command has returned.
  write_file(bin / "dpkg", "#!/bin/sh\necho \"$1\" > '" + record.string() + "'\ncat \"$2\" > '" + copy.string() + "'\n");
  std::filesystem::permissions(bin / "dpkg", std::filesystem::perms::owner_all);
  auto& m = *rig.h.updater_machine;
  // Switches the rig from AppImage to Deb. The program path need not exist, because the restart is
  // only recorded.
  m.kind = PackageKind::Deb;
  m.appimage.reset();
  m.program = "/usr/bin/kelo-launcher";
  m.privilege_helper = bin / "pkexec";
  m.installer = bin / "dpkg";
  // Built by hand because offer() writes the AppImage platform key only.
  const json manifest = {{"version", "0.1.6"},
                         {"platforms",
                          {{"linux-x86_64-deb",
                            {{"url", rig.server.url("/launcher/kelo/kelo_0.1.6_amd64.deb")},
                             {"signature", rig.keys.sign(rig.package, "version:0.1.6")}}}}}};
  rig.server.on(manifest_path, FixtureAnswer::text(200, manifest.dump()));
  rig.server.on("/launcher/kelo/kelo_0.1.6_amd64.deb", FixtureAnswer::text(200, rig.package));
  auto c = rig.h.start();
  ASSERT_TRUE(run_task(rig.h.threads, check_update_command(c)));
  const auto result = run_task(rig.h.threads, install_update_command(c));
  ASSERT_TRUE(result) << problem_of(result).dump();
  EXPECT_EQ(read_file(record), "-i\n");
  EXPECT_EQ(read_file(copy), rig.package);
  ASSERT_EQ(rig.restarts.size(), 1u);
  EXPECT_EQ(rig.restarts[0], "/usr/bin/kelo-launcher");

  // Without a privilege helper on the machine the install fails and nothing else is tried.
  std::filesystem::remove(bin / "pkexec");
  // Clears the mark of the first install, as if none had been tried. The offer itself is still
  // stored, so the second install runs without a new check and gets as far as looking for the
  // helper.
  testing::on_strand(c, [](CoordinatorState& s) { s.update.install_attempt.reset(); });
  EXPECT_EQ(problem_of(run_task(rig.h.threads, install_update_command(c))),
            action_failed("UPDATE_LAUNCHER", "no administrator prompt on this system"));
}

TEST(LauncherUpdate, WithoutAnUpdaterOrAnOfferTheCommandsRefuse) {
  CoordinatorHarness h;
  auto c = h.start();
  EXPECT_EQ(problem_of(run_task(h.threads, check_update_command(c))),
            action_failed("CHECK_UPDATE", "this build does not update itself"));
  EXPECT_EQ(problem_of(run_task(h.threads, install_update_command(c))),
            action_failed("UPDATE_LAUNCHER", "this build does not update itself"));

  // This coordinator has an updater but has made no check, so the refusal differs from the one
  // above.
  UpdateRig rig;
  auto d = rig.h.start();
  EXPECT_EQ(problem_of(run_task(rig.h.threads, install_update_command(d))),
            action_failed("UPDATE_LAUNCHER", "no update found"));
  // A refusal before the install begins is logged as "not installed", whereas a failure during it
  // is logged as "install failed".
  EXPECT_NE(rig.h.wait_for_log("launcher update: not installed: ").find("not installed: ActionFailed"),
            std::string::npos);
}

TEST(LauncherUpdate, CheckOutcomesAreLoggedOnlyWhenTheyChange) {
  UpdateRig rig;
  auto c = rig.h.start();
  const auto lines = [&] {
    rig.h.wait_for_log("\n");
    return read_file(rig.h.dir / "logs" / "launcher.log");
  };
  // Counts occurrences by searching on from one character past each match.
  const auto count = [](const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  // Outcomes are fed in directly, without requests: 0.1.6, 0.1.6, a failure, 0.1.6, none, none.
  // Each one equal to its predecessor stays silent, so 0.1.6 is logged twice (first and again
  // after the failure) and the other two once.
  testing::in_strand(c, [&] { return apply_update_check(*c, std::optional<std::string>("0.1.6")); });
  testing::in_strand(c, [&] { return apply_update_check(*c, std::optional<std::string>("0.1.6")); });
  EXPECT_EQ(testing::in_strand(c, [&] { return apply_update_check(*c, tl::unexpected(std::string("timed out"))); }), "timed out");
  testing::in_strand(c, [&] { return apply_update_check(*c, std::optional<std::string>("0.1.6")); });
  testing::in_strand(c, [&] { return apply_update_check(*c, std::optional<std::string>()); });
  testing::in_strand(c, [&] { return apply_update_check(*c, std::optional<std::string>()); });
  // "none" is the last new outcome, so the earlier lines are in the file once it appears.
  const std::string text = rig.h.wait_for_log("launcher update: none");
  EXPECT_EQ(count(text, "launcher update: 0.1.6 available"), 2u);
  EXPECT_EQ(count(text, "launcher update: check failed: timed out"), 1u);
  EXPECT_EQ(count(text, "launcher update: none"), 1u);
  (void)lines;
}

TEST(LauncherUpdate, InstallGuardAndAutomaticTarget) {
  // Despite its name the function returns the version when nothing stands in the way. The checks
  // have an order: a missing offer wins over the first flag (AlreadyLaunching), which wins over
  // the second (Running).
  EXPECT_EQ(no_update_found(std::nullopt, true, true).error().code, ProblemCode::ActionFailed);
  EXPECT_EQ(no_update_found("1.0.0", true, true).error().code, ProblemCode::AlreadyLaunching);
  EXPECT_EQ(no_update_found("1.0.0", false, true).error().code, ProblemCode::Running);
  EXPECT_EQ(no_update_found("1.0.0", false, false), "1.0.0");

  // A bare state is enough here. An automatic install needs the setting on, an offer, no recorded
  // attempt at that same version and no install under way; each step below changes one of these.
  CoordinatorState s;
  s.settings.auto_update = true;
  s.update.available = "0.1.6";
  EXPECT_TRUE(update_install_target(s));
  s.update.install_attempt = "0.1.6";  // tried before: not again by itself
  EXPECT_FALSE(update_install_target(s));
  // Only an attempt at the offered version blocks it; 0.1.5 leaves 0.1.6 free.
  s.update.install_attempt = "0.1.5";
  EXPECT_TRUE(update_install_target(s));
  s.update.phase.install = UpdateInstall::Installing;
  EXPECT_FALSE(update_install_target(s));
  // An earlier failure alone does not block, since the recorded attempt is still 0.1.5.
  s.update.phase.install = UpdateInstall::Failed;
  EXPECT_TRUE(update_install_target(s));
  s.update.phase.install = UpdateInstall::Idle;
  s.settings.auto_update = false;
  EXPECT_FALSE(update_install_target(s));
  // Turned on again so that the missing offer is the only reason left for the last refusal.
  s.settings.auto_update = true;
  s.update.available.reset();
  EXPECT_FALSE(update_install_target(s));
}

TEST(LauncherUpdateLoop, WaitsUntilTheNextCheckAtMostTheTurnCap) {
  using std::chrono::seconds;
  const MonotonicTime now{seconds(100000)};
  // The wait is the time left until the next check, not below zero and at most 30 s: 10 s away
  // waits 10 s, 21600 s away waits 30 s and then looks again.
  const struct {
    std::optional<MonotonicTime> next;
    Duration wait;
  } cases[] = {
      {std::nullopt, Duration::zero()},            // before the first check
      {now - seconds(5), Duration::zero()},        // overdue, after a sleep
      {now, Duration::zero()},
      {now + seconds(10), seconds(10)},
      {now + seconds(21600), seconds(30)},
      {now + seconds(1800), seconds(30)},
  };
  for (const auto& c : cases) EXPECT_EQ(update_loop_wait(c.next, now), c.wait);
}

TEST(LauncherUpdateLoop, ChecksAtOnceThenAfterTheGoodOrFailedInterval) {
  for (bool good : {true, false}) {
    SCOPED_TRACE(good ? "good checks" : "failed checks");
    UpdateRig rig;
    // The interval is long enough that a first check made at once stands apart from one made
    // after the interval, even on a loaded machine.
    const auto interval = std::chrono::milliseconds(1500);
    // The interval under test gets 1.5 s and the other one 60 s. A loop that used the wrong one
    // would make a single request during this test and miss the lower bound of two.
    rig.h.config.timing.update_every = good ? interval : std::chrono::milliseconds(60000);
    rig.h.config.timing.update_retry = good ? std::chrono::milliseconds(60000) : interval;
    if (good) rig.offer_signed("0.1.6", rig.package, rig.package);
    else rig.server.on(manifest_path, FixtureAnswer::text(500, "down"));
    auto c = rig.h.start();
    const auto started = std::chrono::steady_clock::now();
    auto done = boost::asio::co_spawn(testing::task_executor(rig.h.threads),
                                      launcher_update_loop_with(c, std::chrono::milliseconds(50)),
                                      boost::asio::use_future);
    const auto manifest_requests = [&] {
      std::size_t n = 0;
      // Only manifest requests count, so a package download would not disturb the numbers.
      for (const auto& r : rig.server.requests()) n += r.target == manifest_path;
      return n;
    };
    // Polls for at most 1000 ms (two thirds of 1500), which ends before the second check is due.
    while (manifest_requests() == 0 && std::chrono::steady_clock::now() - started < interval * 2 / 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(manifest_requests(), 1u);  // at once, and not again before the interval
    // Sleeps until 3375 ms after the start (2 x 1500 + 375), just past the check due at 3000 ms. A
    // time already past gives a negative duration, which returns at once.
    std::this_thread::sleep_for(started + interval * 2 + interval / 4 - std::chrono::steady_clock::now());
    c->stop.fire();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // At once, then once per interval (at 1.5 s and 3 s); the loop turned every 50 ms in between
    // without checking.
    EXPECT_GE(manifest_requests(), 2u);
    EXPECT_LE(manifest_requests(), 4u);
    testing::on_strand(c, [&](CoordinatorState& s) { EXPECT_EQ(s.update.phase.check == UpdateCheck::Failed, !good); });
  }
}

TEST(LauncherUpdateLoop, EndsAtOnceWithoutAnUpdater) {
  CoordinatorHarness h;
  auto c = h.start();
  // The 5 s limit below is shorter than this 30 s turn, so a loop that waited even one turn would
  // fail; no stop is fired.
  auto done = boost::asio::co_spawn(testing::task_executor(h.threads), launcher_update_loop_with(c, std::chrono::seconds(30)),
                                    boost::asio::use_future);
  EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace kelo
