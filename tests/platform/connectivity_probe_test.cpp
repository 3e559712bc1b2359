/*
 * Probes a loopback HTTPS fixture and checks which ProbeOutcome comes back: an empty error kind
 * plus the Date header when a response arrived, or an error kind without a date when it did not.
 * ProbeTest supplies the fixture server and builds a client that trusts its certificate, with
 * limits chosen per test. An answer has to be registered on the server before the probe that asks
 * for it. The last two tests need no server and cover a client that could not be built and the
 * numbers outcomes map to.
 */
#include "platform/connectivity_probe.hpp"

#include <chrono>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/https_fixture.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::FixtureAnswer;
using testing::HttpsFixture;

// An empty kind means that some response arrived, whatever its status.
constexpr std::optional<HttpErrorKind> answered;
constexpr auto kind = [](HttpErrorKind k) { return std::optional<HttpErrorKind>(k); };

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
  // The socket never listens, so a later connect to that port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class ProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Cleared once for the suite, so that a proxy set in the environment cannot come between the
    // client and the loopback server.
    for (const char* n : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(n);
    }
  }
  // The connect limit is short only where it is what the test is about: a real handshake on a
  // loaded machine may take longer than a fraction of a second.
  SharedHttpClient client(std::chrono::milliseconds total = 20s,
                          std::chrono::milliseconds connect = 10s) {
    HttpClientOptions options;
    options.connect_timeout = connect;
    options.total_timeout = total;
    options.ca_file = server.ca_file();
    return build_http_client(options);
  }
  HttpsFixture server;
};

FixtureAnswer with_date(int status, std::string date) {
  FixtureAnswer a = FixtureAnswer::text(status, "body");
  a.headers.emplace_back("Date", std::move(date));
  return a;
}

TEST_F(ProbeTest, AnyAnswerIsReachedWithItsDate) {
  const std::string date = "Tue, 14 May 2024 10:00:00 GMT";
  server.on("/404", with_date(404, date));
  server.on("/500", with_date(500, date));
  server.on("/tab", with_date(200, "Tue,\t14 May"));
  // The tab value comes back unchanged, but the non-ASCII bytes here make the date count as
  // absent, while the outcome is still an answer.
  server.on("/high", with_date(200, "Tue, 14 M\xc3\xa4y"));
  server.on("/none", FixtureAnswer::text(200, "x"));
  FixtureAnswer redirect = FixtureAnswer::redirect(301, server.url("/404"));
  redirect.headers.emplace_back("Date", date);
  server.on("/moved", redirect);
  auto c = client();
  EXPECT_EQ(probe_http(c, server.url("/404")), (ProbeOutcome{answered, date}));
  EXPECT_EQ(probe_http(c, server.url("/500")), (ProbeOutcome{answered, date}));
  EXPECT_EQ(probe_http(c, server.url("/tab")), (ProbeOutcome{answered, "Tue,\t14 May"}));
  EXPECT_EQ(probe_http(c, server.url("/high")), (ProbeOutcome{answered, std::nullopt}));
  EXPECT_EQ(probe_http(c, server.url("/none")), (ProbeOutcome{answered, std::nullopt}));
  EXPECT_EQ(probe_http(c, server.url("/moved")), (ProbeOutcome{answered, date}));
  // Six probes made six requests; following /moved would have added a seventh, to /404.
  EXPECT_EQ(server.requests().size(), 6u);  // the redirect was not followed
}

TEST_F(ProbeTest, FailuresAreClassified) {
  const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port()) + "/";
  EXPECT_EQ(probe_http(client(), closed), (ProbeOutcome{kind(HttpErrorKind::CONNECT), std::nullopt}));

  // Default options carry no ca_file, so the fixture's certificate is not trusted and the
  // handshake fails.
  auto untrusted = build_http_client({});
  EXPECT_EQ(probe_http(untrusted, server.url("/")).result_kind, kind(HttpErrorKind::TLS));

  EXPECT_EQ(probe_http(client(), "http://127.0.0.1:1/").result_kind, kind(HttpErrorKind::OTHER));
  EXPECT_EQ(probe_http(client(), "not an address").result_kind, kind(HttpErrorKind::OTHER));

  FixtureAnswer silent;
  silent.silent = true;
  server.on("/silent", silent);
  // The connect limit stays at 10 s, so it is the 400 ms total limit that runs out.
  EXPECT_EQ(probe_http(client(400ms), server.url("/silent")).result_kind, kind(HttpErrorKind::TIMEOUT));
}

TEST_F(ProbeTest, StalledHandshakeIsATimeout) {
  server.stall_handshakes(true);
  EXPECT_EQ(probe_http(client(20s, 300ms), server.url("/")).result_kind,
            kind(HttpErrorKind::TIMEOUT));
}

TEST(ProbeWithoutClient, IsOtherAtOnce) {
  // The client holds an error text instead of a handle; the probe must report OTHER from that,
  // which maps to code 5.
  const SharedHttpClient broken = tl::unexpected(std::string("TLS setup: none"));
  const ProbeOutcome outcome = probe_http(broken, "https://127.0.0.1:1/");
  EXPECT_EQ(outcome, (ProbeOutcome{HttpErrorKind::OTHER, std::nullopt}));
  EXPECT_EQ(probe_result_code(outcome), 5);
}

TEST(ProbeResultCode, AnsweredIsZeroAndFailuresKeepTheirNumbers) {
  EXPECT_EQ(probe_result_code(ProbeOutcome{std::nullopt, "Tue"}), 0);
  EXPECT_EQ(probe_result_code(ProbeOutcome{HttpErrorKind::DNS, std::nullopt}), 1);
  EXPECT_EQ(probe_result_code(ProbeOutcome{HttpErrorKind::TLS, std::nullopt}), 4);
}

}  // namespace
}  // namespace kelo
