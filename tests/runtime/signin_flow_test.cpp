#include "runtime/signin_flow.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include <functional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/signin_page.hpp"
#include "core/signin_session.hpp"
#include "platform/platform.hpp"
#include "platform/signin_key_store.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/loops.hpp"
#include "runtime/played_loop.hpp"
#include "runtime/site_account.hpp"
#include "tests/platform/fault_injection.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/https_fixture.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

using testing::CoordinatorHarness;
using testing::FixtureAnswer;
using testing::run_task;
namespace asio = boost::asio;

const std::string issued_key(40, 'k');

// Whether the jobs the coordinator did not wait for have all ended (after its stop).
bool jobs_end(const std::shared_ptr<Coordinator>& c) {
  auto joined = asio::co_spawn(asio::make_strand(c->executor()), c->jobs.join(), asio::use_future);
  return joined.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

// A loopback port nothing listens on: connections to it are refused.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string token_body(int format, const std::string& key) {
  return R"({"format":)" + std::to_string(format) + R"(,"key":")" + key + R"("})";
}

// A community site on the loopback, a stand-in browser first on PATH that comes straight back
// to the callback with the query written in `browser_reply`, and a coordinator using both. No
// session bus is reachable, so keys go to the key file of the data directory.
struct SignIn : ::testing::Test {
  testing::TempDir runtime_dir;
  testing::FakePrograms programs;
  testing::HttpsFixture site;
  CoordinatorHarness h;
  std::shared_ptr<Coordinator> c;
  std::string old_bus;
  bool had_bus = false;

  // Changes the configuration before the coordinator starts.
  virtual void configure() {}

  void SetUp() override {
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      had_bus = true;
      old_bus = bus;
    }
    // A step on a private bus keeps it: its keyring, one that never answers, is part of the
    // scenario from the start on.
    if (testing::bus_step()) {
      testing::start_silent_secret_service();
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
    }
    const auto dir = programs.dir();
    const auto browser = dir / "xdg-open";
    std::ofstream(browser) << "#!/bin/sh\n"
                              "printf '%s\\n' \"$1\" >> '" << (dir / "opened").string() << "'\n"
                              "reply=$(cat '" << (dir / "browser_reply").string() << "' 2>/dev/null)\n"
                              "[ -n \"$reply\" ] || exit 0\n"
                              "port=$(printf '%s' \"$1\" | sed -n 's/.*[?&]port=\\([0-9]*\\).*/\\1/p')\n"
                              "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([A-Za-z0-9_-]*\\).*/\\1/p')\n"
                              "curl -s --noproxy '*' -o '" << (dir / "page.html").string()
                           << "' \"http://127.0.0.1:$port/callback?$reply&state=$state\" &\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    browser_reply("code=c0de");
    h.client_options.ca_file = site.ca_file();
    h.config.site_base = site.url("/");
    h.config.builtin_servers =
        R"([{"id": "main-1", "name": "Main", "host": "127.0.0.1", "port": 2302},)"
        R"( {"id": "main-2", "name": "Second", "host": "127.0.0.1", "port": 2402}])" "\n";
    h.config.timing.played_every = std::chrono::milliseconds(700);
    configure();
    c = h.start();
  }
  // The played-time loop runs until the stop signal; the test waits for it to end so that it
  // never outlives the threads it runs on (its wait would keep the coordinator alive).
  std::vector<std::future<void>> loops;
  void start_played_loop() {
    loops.push_back(asio::co_spawn(testing::task_executor(h.threads), played_loop(c), asio::use_future));
  }

  void TearDown() override {
    c->stop.fire();
    for (auto& loop : loops) {
      EXPECT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the played-time loop did not end";
    }
    // Jobs a sign-in starts on its own (the browser wait, confirmation, staff, a logout) end on
    // the stop too; they are joined before the threads go, so none is cut off holding the
    // coordinator.
    EXPECT_TRUE(jobs_end(c));
    if (had_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus.c_str(), 1);
  }

  void browser_reply(const std::string& query) { std::ofstream(programs.dir() / "browser_reply") << query; }

  // The address the browser was last asked to open, and the callback port and state in it.
  std::string opened_url() {
    std::string last;
    for (int i = 0; i < 500 && last.empty(); ++i) {
      std::ifstream in(programs.dir() / "opened");
      std::string line;
      while (std::getline(in, line)) last = line;
      if (last.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return last;
  }
  static std::string query_value(const std::string& url, const std::string& name) {
    const auto at = url.find("&" + name + "=") != std::string::npos ? url.find("&" + name + "=")
                                                                      : url.find("?" + name + "=");
    if (at == std::string::npos) return {};
    const auto begin = at + name.size() + 2;
    return url.substr(begin, url.find('&', begin) - begin);
  }
  // Whether something listens on the loopback port.
  static bool listening(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }
  std::string log_text() { return testing::read_file(h.dir / "logs" / "launcher.log"); }

  tl::expected<void, Problem> sign_in_now() { return run_task(h.threads, sign_in(c, Language::En)); }
  SignInSession session() {
    return testing::on_strand(c, [](CoordinatorState& s) { return s.sign_in; });
  }
  std::optional<std::string> stored_key() { return restore_signin_key(*c->platform).key; }
  std::vector<testing::RecordedRequest> requests_to(const std::string& target) {
    std::vector<testing::RecordedRequest> found;
    for (auto& r : site.requests())
      if (r.target == target) found.push_back(r);
    return found;
  }
  // Waits until the site has seen `count` requests for `target`.
  std::vector<testing::RecordedRequest> wait_for_requests(const std::string& target, std::size_t count = 1) {
    for (int i = 0; i < 500 && requests_to(target).size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return requests_to(target);
  }
};

TEST_F(SignIn, TheBrowserComesBackWithACodeAndThePlayerIsSignedIn) {
  site.on("/auth/launcher/token", FixtureAnswer::text(200, token_body(1, issued_key)));
  ASSERT_TRUE(sign_in_now());
  const auto log = h.wait_for_log("steam sign-in: signed in");
  ASSERT_NE(log.find("steam sign-in: signed in"), std::string::npos) << log;
  EXPECT_LT(log.find("steam sign-in: browser opened"), log.find("steam sign-in: signed in"));
  EXPECT_EQ(log.find(issued_key), std::string::npos) << "the key is never logged";

  const auto tokens = requests_to("/auth/launcher/token");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].method, "POST");
  EXPECT_FALSE(tokens[0].header("Authorization"));
  EXPECT_NE(tokens[0].body.find(R"("code":"c0de")"), std::string::npos) << tokens[0].body;

  const auto s = session();
  EXPECT_EQ(s.key, issued_key);
  EXPECT_FALSE(s.attempt);
  EXPECT_FALSE(s.problem);
  EXPECT_EQ(stored_key(), issued_key);
  // The snapshot follows the log line.
  for (int i = 0; i < 200 && c->snapshot().sign_in.state != SignInState::SignedIn; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(c->snapshot().sign_in.state, SignInState::SignedIn);

  // The account is asked for with the new key at once.
  const auto asked = wait_for_requests("/auth/me");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + issued_key);

  const auto again = sign_in_now();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), Problem::action_failed(Action::SignIn, "already signed in"));
  EXPECT_EQ(session().key, issued_key);
}

TEST_F(SignIn, EveryFailedAttemptLeavesThePlayerSignedOutWithItsNotice) {
  struct Case {
    std::string reply;
    FixtureAnswer token;
    std::string line;
    SignInProblem problem;
  };
  const Case cases[] = {
      {"error=access_denied", FixtureAnswer::text(200, token_body(1, issued_key)),
       "steam sign-in: failed, the player said no", SignInProblem::Denied},
      {"error=server_error", FixtureAnswer::text(200, token_body(1, issued_key)),
       "steam sign-in: failed, the site reported an error", SignInProblem::Failed},
      {"code=c0de", FixtureAnswer::text(200, token_body(2, issued_key)), "steam sign-in: code not exchanged: HTTP 200",
       SignInProblem::Failed},
      {"code=c0de", FixtureAnswer::text(500, "oops"), "steam sign-in: code not exchanged: HTTP 500",
       SignInProblem::Failed},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    browser_reply(k.reply);
    site.on("/auth/launcher/token", k.token);
    ASSERT_TRUE(sign_in_now());
    const auto log = h.wait_for_log(k.line);
    EXPECT_NE(log.find(k.line), std::string::npos) << log;
    for (int i = 0; i < 200 && session().attempt; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto s = session();
    EXPECT_FALSE(s.key);
    EXPECT_FALSE(s.attempt);
    EXPECT_EQ(s.problem, k.problem);
    EXPECT_FALSE(stored_key());
    EXPECT_TRUE(requests_to("/auth/launcher/logout").empty());
    std::filesystem::remove(h.dir / "logs" / "launcher.log");
  }
}

TEST_F(SignIn, AKeyThatCannotBeStoredIsEndedOnTheSite) {
  site.on("/auth/launcher/token", FixtureAnswer::text(200, token_body(1, issued_key)));
  site.on("/auth/launcher/logout", FixtureAnswer::text(204, ""));
  // A folder where the key file goes: the key cannot be written.
  std::filesystem::create_directories(h.dir / "signin.key" / "in-the-way");
  ASSERT_TRUE(sign_in_now());
  const auto log = h.wait_for_log("steam sign-in: key not saved: ");
  EXPECT_NE(log.find("steam sign-in: key not saved: "), std::string::npos) << log;
  const auto logouts = wait_for_requests("/auth/launcher/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].method, "POST");
  EXPECT_EQ(logouts[0].header("Authorization"), "Bearer " + issued_key);
  const auto s = session();
  EXPECT_FALSE(s.key);
  EXPECT_EQ(s.problem, SignInProblem::Failed);
}

TEST_F(SignIn, ASecondSignInStopsTheFirstAndTakesItsPlace) {
  browser_reply("");  // the browser never comes back
  ASSERT_TRUE(sign_in_now());
  const auto first = session().attempt;
  ASSERT_TRUE(first);
  ASSERT_TRUE(sign_in_now());
  const auto s = session();
  ASSERT_TRUE(s.attempt);
  EXPECT_NE(s.attempt->id, first->id);
  EXPECT_TRUE(first->stopped->load());
  EXPECT_FALSE(s.problem);
  EXPECT_EQ(h.wait_for_log("never").find("the browser did not come back"), std::string::npos);
}

TEST_F(SignIn, AWaitingSignInEndsWhenTheLauncherStops) {
  browser_reply("");  // the browser never comes back; the wait would last its full time
  ASSERT_TRUE(sign_in_now());
  const auto attempt = session().attempt;
  ASSERT_TRUE(attempt);
  c->stop.fire();
  EXPECT_TRUE(jobs_end(c));
  EXPECT_TRUE(attempt->stopped->load()) << "the callback listener is told to close";
  EXPECT_EQ(h.wait_for_log("never").find("the browser did not come back"), std::string::npos);
}

// The browser cannot be started: the attempt ends with FAILED and the command answers the problem.
TEST_F(SignIn, ABrowserThatCannotBeStartedEndsTheAttemptAsNotStarted) {
  const auto browser = programs.dir() / "xdg-open";
  // Its interpreter does not exist: the browser cannot be started at all.
  std::ofstream(browser) << "#!/nonexistent/interpreter\n";
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  const auto answer = sign_in_now();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ProblemCode::ActionFailed);
  EXPECT_EQ(answer.error().action, Action::SignIn);
  EXPECT_NE(answer.error().detail, "timed out");
  const auto log = h.wait_for_log("steam sign-in: not started: ");
  EXPECT_NE(log.find("steam sign-in: not started: "), std::string::npos) << log;
  EXPECT_NE(log.find(answer.error().detail), std::string::npos) << log;
  EXPECT_EQ(log.find("steam sign-in: browser opened"), std::string::npos) << log;
  const auto s = session();
  EXPECT_FALSE(s.attempt);
  EXPECT_EQ(s.problem, SignInProblem::Failed);
  EXPECT_FALSE(s.key);
}

struct SignInWithAShortWait : SignIn {
  void configure() override { h.config.timing.signin_wait = std::chrono::milliseconds(600); }
};

// The browser never comes back: the wait ends after its time slot, with a line and no notice.
TEST_F(SignInWithAShortWait, ABrowserThatNeverComesBackEndsTheAttemptWithoutANotice) {
  browser_reply("");
  ASSERT_TRUE(sign_in_now());
  ASSERT_TRUE(session().attempt);
  const auto port = static_cast<std::uint16_t>(std::stoi(query_value(opened_url(), "port")));
  EXPECT_TRUE(listening(port));
  const auto log = h.wait_for_log("steam sign-in: the browser did not come back in time");
  EXPECT_NE(log.find("steam sign-in: the browser did not come back in time"), std::string::npos) << log;
  for (int i = 0; i < 200 && session().attempt; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto s = session();
  EXPECT_FALSE(s.attempt);
  EXPECT_FALSE(s.problem);
  EXPECT_FALSE(listening(port));
}

// The player signs out while the code is exchanged: the issued key is ended on the site and
// nothing is kept or logged.
TEST_F(SignIn, ASignOutWhileTheCodeIsExchangedDiscardsTheIssuedKey) {
  FixtureAnswer slow = FixtureAnswer::text(200, token_body(1, issued_key));
  slow.delay = std::chrono::milliseconds(1500);
  site.on("/auth/launcher/token", slow);
  site.on("/auth/launcher/logout", FixtureAnswer::text(204, ""));
  ASSERT_TRUE(sign_in_now());
  ASSERT_EQ(wait_for_requests("/auth/launcher/token").size(), 1u);
  ASSERT_TRUE(run_task(h.threads, sign_out(c)));
  const auto logouts = wait_for_requests("/auth/launcher/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].header("Authorization"), "Bearer " + issued_key);
  // The tab shows the failure page.
  for (int i = 0; i < 300 && testing::read_file(programs.dir() / "page.html").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_file(programs.dir() / "page.html"), result_page_html(false, Language::En));
  const auto s = session();
  EXPECT_FALSE(s.key);
  EXPECT_FALSE(s.attempt);
  EXPECT_FALSE(s.problem);
  EXPECT_FALSE(stored_key());
  const auto log = log_text();
  for (const char* line : {"steam sign-in: signed in", "steam sign-in: key not saved", "steam sign-in: code not exchanged",
                           "steam sign-in: signed out,"}) {
    EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// The browser comes back after its attempt was stopped (the callback was taken, then a sign-out
// came before the task looked at it): the tab gets the failure page, and nothing is exchanged.
TEST_F(SignIn, ACallbackForAnAttemptAlreadyStoppedIsTurnedAway) {
  browser_reply("");
  ASSERT_TRUE(sign_in_now());
  const auto url = opened_url();
  const auto port = static_cast<std::uint16_t>(std::stoi(query_value(url, "port")));
  const auto state = query_value(url, "state");
  ASSERT_FALSE(state.empty());
  // The task waits for the browser once its server answers (a stray request gets an error page).
  const std::string probe =
      fmt::format("curl -s --noproxy '*' -o /dev/null --max-time 10 'http://127.0.0.1:{}/elsewhere'", port);
  ASSERT_EQ(std::system(probe.c_str()), 0);

  // The strand is held, so the task cannot look at the callback yet, and the sign-out is queued
  // on it before the callback arrives: it runs first once the strand is free.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  asio::post(h.threads.strand, [&holding, released] {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();
  auto signed_out = asio::co_spawn(h.threads.strand, sign_out(c), asio::use_future);

  const auto page = programs.dir() / "late.html";
  std::thread browser([&] {
    const std::string command = fmt::format("curl -s --noproxy '*' --max-time 30 -o '{}' 'http://127.0.0.1:{}/callback?code=c0de&state={}'",
                                            page.string(), port, state);
    EXPECT_EQ(std::system(command.c_str()), 0);
  });
  // The listener closes once it has handed the callback over.
  for (int i = 0; i < 500 && listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(listening(port));
  release.set_value();
  EXPECT_TRUE(signed_out.get());
  browser.join();

  EXPECT_EQ(testing::read_file(page), result_page_html(false, Language::En));
  const auto log = h.wait_for_log("steam sign-in: the browser came back for an attempt already stopped");
  EXPECT_NE(log.find("steam sign-in: the browser came back for an attempt already stopped"), std::string::npos) << log;
  EXPECT_TRUE(requests_to("/auth/launcher/token").empty());
  const auto s = session();
  EXPECT_FALSE(s.key);
  EXPECT_FALSE(s.attempt);
  EXPECT_FALSE(s.problem);
}

// A new sign-in replaces the attempt while its key is being stored (the keyring is slow to give
// up): the file matches memory again, the issued key is ended on the site, and the new attempt
// goes on.
TEST(SignInOnAPrivateBus, AKeyReplacedWhileItIsStoredIsUndoneAndEndedOnTheSite) {
  testing::run_steps_on_private_bus("step replaced-while-stored", "SignIn.OnAPrivateBusStep", 1);
}

// One step of the scenarios on a private bus; does nothing unless started by them.
TEST_F(SignIn, OnAPrivateBusStep) {
  const auto step = testing::bus_step();
  if (!step) GTEST_SKIP() << "a step of a scenario on a private bus";
  ASSERT_EQ(*step, "replaced-while-stored");
  // The keyring never answers: storing the key waits for its bound before the file takes it.
  site.on("/auth/launcher/token", FixtureAnswer::text(200, token_body(1, issued_key)));
  site.on("/auth/launcher/logout", FixtureAnswer::text(204, ""));
  ASSERT_TRUE(sign_in_now());
  const auto first = session().attempt;
  ASSERT_TRUE(first);
  ASSERT_EQ(wait_for_requests("/auth/launcher/token").size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the key is being stored now
  browser_reply("");  // the second browser never comes back
  ASSERT_TRUE(sign_in_now());
  const auto second = session().attempt;
  ASSERT_TRUE(second);
  EXPECT_NE(second->id, first->id);

  // The store gives up on the keyring, then the file is put back as memory has it (again past
  // the keyring's bound), then the key is ended on the site.
  for (int i = 0; i < 1500 && requests_to("/auth/launcher/logout").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto logouts = requests_to("/auth/launcher/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].header("Authorization"), "Bearer " + issued_key);
  for (int i = 0; i < 300 && testing::read_file(programs.dir() / "page.html").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_file(programs.dir() / "page.html"), result_page_html(false, Language::En));
  EXPECT_FALSE(std::filesystem::exists(h.dir / "signin.key"));
  const auto s = session();
  EXPECT_FALSE(s.key);
  ASSERT_TRUE(s.attempt);
  EXPECT_EQ(s.attempt->id, second->id);
  EXPECT_FALSE(s.problem);
  const auto log = log_text();
  EXPECT_EQ(log.find("steam sign-in: signed in"), std::string::npos) << log;
  EXPECT_EQ(log.find("steam sign-in: key not saved"), std::string::npos) << log;
  // The file was put back as memory has it; the keyring, which never answered, could not be
  // cleared, and that is what the line says (the file's removal did not fail for it).
  EXPECT_NE(log.find("steam sign-in: keyring not cleared: no answer within 2 s"), std::string::npos) << log;
  EXPECT_EQ(log.find("steam sign-in: key file not restored"), std::string::npos) << log;
}

// Inside a network namespace of its own: every port the system hands out lies below 1024, and
// an ordinary user may bind it.
constexpr const char* kOnlyLowPorts =
    "echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start && "
    "echo \"1000 1001\" > /proc/sys/net/ipv4/ip_local_port_range";

// Why no such namespace can be made here (what the attempt said); none when it can. A user
// namespace may be refused: in a chroot, in a container, or where the system turns them off.
std::optional<std::string> only_low_ports_unavailable() {
  const auto run = testing::run_shell(fmt::format("unshare -rn sh -c '{}'", kOnlyLowPorts), std::chrono::seconds(20));
  if (run.status == 0) return std::nullopt;
  return fmt::format("`unshare -rn` cannot make a network namespace that hands out only low ports (status {}):\n{}",
                     run.status, testing::quoted_child_output(run.output.text));
}

// No callback port can be had (every port the system hands out lies below 1024): the attempt ends
// as not started with that text.
TEST(SignInWithoutAPort, TheAttemptEndsAsNotStarted) {
  if (const auto why = only_low_ports_unavailable()) GTEST_SKIP() << *why;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // The step's output is quoted in the failures: a step that skipped fails this test, and its
  // skip must not read as this test's.
  const auto run = testing::run_shell(
      fmt::format("unshare -rn sh -c '{} && KELO_LOW_PORTS_STEP=1 exec \"$0\" --gtest_filter={}' '{}'", kOnlyLowPorts,
                  "SignInWithoutAPort.Step", self.string()),
      std::chrono::minutes(3));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output;
  EXPECT_FALSE(run.output.contains("SKIPPED ]")) << run.output;
}

TEST(SignInWithoutAPort, Step) {
  if (!std::getenv("KELO_LOW_PORTS_STEP")) GTEST_SKIP() << "runs where only low ports are handed out";
  CoordinatorHarness h;
  h.config.site_base = "https://127.0.0.1:9/";  // never reached
  auto c = h.start();
  const auto answer = run_task(h.threads, sign_in(c, Language::En));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), Problem::action_failed(Action::SignIn, "no port at or above 1024"));
  const auto log = h.wait_for_log("steam sign-in: not started: ");
  EXPECT_NE(log.find("steam sign-in: not started: "), std::string::npos) << log;
  EXPECT_NE(log.find("no port at or above 1024"), std::string::npos) << log;
  const auto s = testing::on_strand(c, [](CoordinatorState& st) { return st.sign_in; });
  EXPECT_FALSE(s.attempt);
  EXPECT_EQ(s.problem, SignInProblem::Failed);
  c->stop.fire();
  EXPECT_TRUE(jobs_end(c));
}

TEST(SignOut, TheSiteRefusingTheConnectionLeavesThePlayerSignedOut) {
  CoordinatorHarness h;
  h.config.site_base = fmt::format("https://127.0.0.1:{}/", closed_port());
  auto c = h.start();
  ASSERT_TRUE(store_signin_key(*c->platform, issued_key));
  testing::on_strand(c, [&](CoordinatorState& s) { replace_key(s.sign_in, issued_key, c->monotonic_now()); });
  ASSERT_TRUE(run_task(h.threads, sign_out(c)));
  EXPECT_FALSE(testing::on_strand(c, [](CoordinatorState& s) { return s.sign_in.key; }));
  EXPECT_FALSE(restore_signin_key(*c->platform).key);
  const std::string line = "steam sign-in: signed out, the site not reached: ";
  const auto log = h.wait_for_log(line);
  const auto at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string reason = log.substr(at + line.size(), log.find('\n', at) - at - line.size());
  EXPECT_FALSE(reason.empty());
  EXPECT_NE(reason, "cancelled");
  EXPECT_NE(reason, "timed out");
  EXPECT_EQ(log.find(issued_key), std::string::npos);
  c->stop.fire();
  EXPECT_TRUE(jobs_end(c));
}

TEST_F(SignIn, SignOutForgetsTheKeyFirstAndThenTellsTheSite) {
  struct Case {
    std::optional<int> status;  // none: the site is down
    std::string outcome;
  };
  const Case cases[] = {
      {204, "ended on the site"},
      {200, "the site answered HTTP 200"},
      {std::nullopt, "the site not reached: "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.outcome);
    std::filesystem::remove(h.dir / "logs" / "launcher.log");
    if (k.status) site.on("/auth/launcher/logout", FixtureAnswer::text(*k.status, ""));
    else {
      FixtureAnswer silent;
      silent.silent = true;
      site.on("/auth/launcher/logout", silent);
    }
    ASSERT_TRUE(store_signin_key(*c->platform, issued_key));
    testing::on_strand(c, [&](CoordinatorState& s) { replace_key(s.sign_in, issued_key, c->monotonic_now()); });
    const auto before = requests_to("/auth/launcher/logout").size();

    if (!k.status) c->stop.fire();  // the launcher stops meanwhile: the request is given up
    ASSERT_TRUE(run_task(h.threads, sign_out(c)));
    EXPECT_FALSE(session().key);
    EXPECT_FALSE(stored_key());
    const std::string line = "steam sign-in: signed out, " + k.outcome;
    const auto log = h.wait_for_log(line);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    if (k.status) {
      const auto logouts = requests_to("/auth/launcher/logout");
      ASSERT_EQ(logouts.size(), before + 1);
      EXPECT_EQ(logouts.back().header("Authorization"), "Bearer " + issued_key);
    }
  }
}

TEST_F(SignIn, TheSiteRefusingTheKeySignsOutAndRemovesIt) {
  site.on("/auth/me", FixtureAnswer::text(401, ""));
  ASSERT_TRUE(store_signin_key(*c->platform, issued_key));
  testing::on_strand(c, [&](CoordinatorState& s) { replace_key(s.sign_in, issued_key, c->monotonic_now()); });
  run_task(h.threads, confirm_account(c));
  EXPECT_FALSE(session().key);
  EXPECT_FALSE(stored_key());
  const auto log = h.wait_for_log("steam sign-in: the site no longer accepts the key; signed out");
  EXPECT_NE(log.find("the site no longer accepts the key"), std::string::npos) << log;
}

// Signs in with `issued_key` as a restored key would be.
void hold_key(SignIn& t) {
  ASSERT_TRUE(store_signin_key(*t.c->platform, issued_key));
  testing::on_strand(t.c, [&](CoordinatorState& s) { replace_key(s.sign_in, issued_key, t.c->monotonic_now()); });
  // What every change of the key is followed by.
  testing::in_strand(t.c, [&] { t.c->reconcile(); });
}

void choose(SignIn& t, const std::string& id) {
  ASSERT_TRUE(run_task(t.h.threads, select_server_command(t.c, id)));
}

// A key file whose removal never ends holds the sign-in turn only for the step limit: the
// sign-out waiting behind it answers too, saying why its removal was not tried.
TEST_F(SignIn, ASignOutWhoseKeyFileRemovalHangsHoldsTheTurnOnlyForTheStepLimit) {
  site.on("/auth/launcher/logout", FixtureAnswer::text(204, ""));
  hold_key(*this);
  const auto bound = policy::STEP.timeout + std::chrono::seconds(5);
  {
    testing::HoldCalls stuck(testing::Step::Unlink, "signin.key");
    const auto before = std::chrono::steady_clock::now();
    auto first = asio::co_spawn(h.threads.strand, sign_out(c), asio::use_future);
    ASSERT_TRUE(stuck.wait_held(1, std::chrono::seconds(5)));
    auto second = asio::co_spawn(h.threads.strand, sign_out(c), asio::use_future);
    ASSERT_EQ(second.wait_for(bound), std::future_status::ready) << "the second sign-out is still unanswered";
    EXPECT_LT(std::chrono::steady_clock::now() - before, bound);
    // The first goes on to end the key on the site once it has let the turn go.
    ASSERT_EQ(first.wait_for(site_logout_limit), std::future_status::ready);
    const auto first_answer = first.get();
    ASSERT_FALSE(first_answer);
    EXPECT_EQ(first_answer.error(), Problem::action_failed(Action::SignOut, "timed out"));
    const auto second_answer = second.get();
    ASSERT_FALSE(second_answer);
    EXPECT_EQ(second_answer.error(),
              Problem::action_failed(Action::SignOut, "store sign-in key: an earlier run still has not ended"));
    EXPECT_FALSE(session().key);
  }
  // The removal ends once the file system answers again.
  for (int i = 0; i < 500 && !h.pool->running_steps().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(stored_key());
}

TEST_F(SignIn, StaffIsShownForTheChosenServerAndAskedOnlyWhenDue) {
  site.on("/api/staff", FixtureAnswer::text(200, R"({"format":1,"staff":true,"superadmin":false,"servers":[)"
                                                 R"({"id":"main-1","categories":["admin"],"actions":["kick","ban"]},)"
                                                 R"({"id":"main-1","categories":["shadow"],"actions":[]}]})"));
  hold_key(*this);
  run_task(h.threads, refresh_staff(c));
  choose(*this, "main-1");
  EXPECT_EQ(c->snapshot().staff, (StaffView{false, {"admin"}, {"kick", "ban"}})) << "the first entry of an id wins";
  choose(*this, "main-2");
  EXPECT_FALSE(c->snapshot().staff);
  run_task(h.threads, refresh_staff(c));
  EXPECT_EQ(requests_to("/api/staff").size(), 1u) << "asked again only when due";

  run_task(h.threads, sign_out(c));
  EXPECT_FALSE(c->snapshot().staff);
}

TEST_F(SignIn, AnUnreadableStaffAnswerIsLoggedOnceAndHidesTheList) {
  site.on("/api/staff", FixtureAnswer::text(200, "not json"));
  hold_key(*this);
  testing::on_strand(c, [&](CoordinatorState& s) {
    s.staff_state = StaffState{StaffList{}, s.sign_in.generation, c->monotonic_now(), false};
  });
  run_task(h.threads, refresh_staff(c));
  const auto log = h.wait_for_log("kelo staff: the site did not answer (HTTP 200); asking again later");
  EXPECT_NE(log.find("kelo staff: the site did not answer (HTTP 200)"), std::string::npos) << log;
  const auto staff = testing::on_strand(c, [](CoordinatorState& s) { return s.staff_state; });
  EXPECT_FALSE(staff.list);
  ASSERT_TRUE(staff.due);
  EXPECT_GT(*staff.due, c->monotonic_now() + std::chrono::seconds(200));
}

TEST_F(SignIn, A401FromAnyListSignsThePlayerOut) {
  struct Case {
    std::string path;
    std::function<void()> ask;
  };
  const Case cases[] = {
      {"/auth/me", [&] { run_task(h.threads, confirm_account(c)); }},
      {"/api/staff", [&] { run_task(h.threads, refresh_staff(c)); }},
      {"/api/game",
       [&] {
         testing::on_strand(c, [](CoordinatorState& s) { s.game_state_known = true; });
         testing::in_strand(c, [&] { return c->publish(); });
         start_played_loop();
         // The loop lets go of the key in memory first and removes the stored one after it.
         for (int i = 0; i < 500 && (session().key || stored_key()); ++i)
           std::this_thread::sleep_for(std::chrono::milliseconds(10));
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    site.on(k.path, FixtureAnswer::text(401, ""));
    hold_key(*this);
    k.ask();
    EXPECT_FALSE(session().key);
    EXPECT_FALSE(stored_key());
    EXPECT_FALSE(requests_to(k.path).empty());
    site.on(k.path, FixtureAnswer::text(500, ""));
  }
}

TEST_F(SignIn, TimeInTheGameIsShownPerServerAndAskedAtMostOncePerGap) {
  site.on("/api/game", FixtureAnswer::text(200, R"({"format":1,"game":{"servers":[)"
                                                R"({"server":"main-1","playedSeconds":3600,"lastSeen":"2024-02-29T10:00:00.5Z"},)"
                                                R"({"server":"main-2","playedSeconds":60,"lastSeen":"2024-02-30T10:00:00Z"}]}})"));
  hold_key(*this);
  testing::on_strand(c, [](CoordinatorState& s) { s.game_state_known = true; });
  testing::in_strand(c, [&] { return c->publish(); });
  start_played_loop();
  ASSERT_EQ(wait_for_requests("/api/game").size(), 1u);
  const auto first = testing::on_strand(c, [](CoordinatorState& s) { return s.played_state.last_asked; });
  ASSERT_TRUE(first);
  for (int i = 0; i < 200 && !c->snapshot().played; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(c->snapshot().played, (Played{3600, 1709200800}));

  // Two changes of server in a row: the first forced ask waits for the gap, the second joins it.
  choose(*this, "main-2");
  EXPECT_FALSE(c->snapshot().played) << "a day that does not exist drops the entry";
  choose(*this, "main-1");
  ASSERT_EQ(wait_for_requests("/api/game", 2).size(), 2u);
  EXPECT_GE(std::chrono::steady_clock::now() - *first, std::chrono::milliseconds(700));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(requests_to("/api/game").size(), 2u);
}

TEST_F(SignIn, TheAccountViewShowsTheConfirmedAccountOverTheLocalOne) {
  SignInSession s;
  const SteamAccount local{"76561198000000001", "Local", "data:image/png;base64,AA==", false};
  EXPECT_FALSE(steam_account_view(s, local)) << "signed out: no account, whatever Steam says";
  s.key = issued_key;
  EXPECT_EQ(steam_account_view(s, local), local) << "not yet confirmed: the local account, unverified";
  EXPECT_FALSE(steam_account_view(s, std::nullopt));

  s.confirmed_account = ConfirmedAccount{76561198000000001, std::nullopt, std::nullopt};
  EXPECT_EQ(steam_account_view(s, local), (SteamAccount{local.id, "Local", local.avatar, true}));
  s.confirmed_account = ConfirmedAccount{76561198000000002, "Site", std::nullopt};
  EXPECT_EQ(steam_account_view(s, local), (SteamAccount{"76561198000000002", "Site", std::nullopt, true}))
      << "another account: nothing of the local one is borrowed";
  s.avatar_cache.emplace("https://avatars.example/a.jpg", "data:image/jpeg;base64,/9j/");
  EXPECT_EQ(steam_account_view(s, local)->avatar, "data:image/jpeg;base64,/9j/");
}

}  // namespace
}  // namespace kelo
