/*
 * Checks the HTTPS client against a local TLS server: body caps, statuses, timeouts, cancelling,
 * trust, proxy, and what http_get and api_request send and give back. A typical test registers
 * answers on the fixture's server, builds a client that trusts that server's CA, makes requests
 * and then looks at both the result and what the server recorded. The last tests need no server:
 * they cover a client whose setup failed and the mapping from transport errors to kinds and texts.
 */
#include "platform/http_client.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "product_config.hpp"
#include "tests/support/https_fixture.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::FixtureAnswer;
using testing::HttpsFixture;

// Left in place, one of these could send requests meant for the local server through a proxy. Both
// spellings are cleared because either may be read.
void clear_proxy_variables() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

// The failure's text as logs and answers show it.
template <class Result>
std::string text_of(const Result& result) {
  return result.has_value() ? "(no failure)" : http_failure_text(result.error());
}

// Each test gets a fresh object and so its own server, with connections and requests counted from
// zero. The suite setup runs once, before the first test.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { clear_proxy_variables(); }

  // The default limits are long enough to stay out of the way; timeout tests pass their own. A
  // failed build is reported here but still returned, since the type can hold an error.
  SharedHttpClient client(std::chrono::milliseconds connect = 10s,
                          std::chrono::milliseconds total = 20s) {
    HttpClientOptions options;
    options.connect_timeout = connect;
    options.total_timeout = total;
    options.ca_file = server.ca_file();
    auto built = build_http_client(options);
    EXPECT_TRUE(built.has_value());
    return built;
  }

  HttpsFixture server;
};

struct CapCase {
  const char* name;
  std::uint64_t size;
  bool declare_length;
  std::uint64_t cap;
  bool accepted;
};

TEST_F(HttpClientTest, BodyCapIsInclusiveWhetherDeclaredOrFoundWhileReading) {
  // Sizes up to and including the cap pass: 4096 of 4096 does, 4097 does not, with the same
  // failure whether or not the length was declared. A cap of zero still accepts an empty body.
  const CapCase cases[] = {
      {"small body, large cap", 10, true, 1 << 20, true},
      {"exactly the cap, declared", 4096, true, 4096, true},
      {"exactly the cap, undeclared", 4096, false, 4096, true},
      {"one byte over, declared", 4097, true, 4096, false},
      {"one byte over, undeclared", 4097, false, 4096, false},
      {"large body, undeclared", 300000, false, 100000, false},
      {"empty body, zero cap", 0, true, 0, true},
  };
  auto c = client();
  for (const CapCase& k : cases) {
    SCOPED_TRACE(k.name);
    // The distance from the array's start is the case number, giving /doc0, /doc1 and so on. It
    // needs k to be a reference into the array, not a copy.
    const std::string target = "/doc" + std::to_string(&k - cases);
    server.on(target, FixtureAnswer::sized(k.size, k.declare_length));
    const auto got = http_get(c, server.url(target), k.cap);
    if (k.accepted) {
      ASSERT_TRUE(got.has_value()) << text_of(got);
      // Two layers: the outer one tells failure from answer, the inner one is empty for a 404.
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ((*got)->size(), k.size);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, HttpFailureKind::TooLarge);
      EXPECT_EQ(text_of(got), "larger than " + std::to_string(k.cap) + " bytes");
    }
  }
}

TEST_F(HttpClientTest, DeclaredLengthAboveTheCapIsRefusedBeforeTheBody) {
  // The answer claims more than it sends and then closes: only a refusal at the head gives the
  // cap's text; reading on would end in a broken answer.
  FixtureAnswer liar = FixtureAnswer::text(200, "short");
  // Keeps the true length of 5 from being sent beside the false one.
  liar.declare_length = false;
  liar.headers.emplace_back("Content-Length", "5000");
  server.on("/liar", liar);
  EXPECT_EQ(text_of(http_get(client(), server.url("/liar"), 100)), "larger than 100 bytes");
}

TEST_F(HttpClientTest, StatusOutcomesOfGet) {
  server.on("/gone", FixtureAnswer::text(404, "nothing here"));
  server.on("/busy", FixtureAnswer::text(503, "later"));
  server.on("/moved", FixtureAnswer::redirect(301, server.url("/target")));
  server.on("/target", FixtureAnswer::text(200, "followed"));
  server.on("/empty", FixtureAnswer::text(204, ""));
  auto c = client();

  // For http_get a 404 is a valid outcome with no document, while 503 and 301 are failures that
  // carry their number. The 204 gives an empty body, which is not the same as the missing one of
  // the 404.
  const auto gone = http_get(c, server.url("/gone"), 1000);
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
  const auto busy = http_get(c, server.url("/busy"), 1000);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind, HttpFailureKind::HttpStatus);
  EXPECT_EQ(busy.error().status, 503);
  EXPECT_EQ(text_of(busy), "HTTP 503");
  EXPECT_EQ(text_of(http_get(c, server.url("/moved"), 1000)), "HTTP 301");
  EXPECT_EQ(**http_get(c, server.url("/empty"), 1000), "");

  for (const auto& r : server.requests()) EXPECT_NE(r.target, "/target") << "redirect followed";
}

TEST_F(HttpClientTest, EveryRequestCarriesTheUserAgentAndNoExtraHeaders) {
  server.on("/doc", FixtureAnswer::text(200, "ok"));
  EXPECT_EQ(**http_get(client(), server.url("/doc"), 100), "ok");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "launcher/" + std::string(product::version));
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
}

TEST_F(HttpClientTest, PlainHttpIsRefusedBeforeAnyConnection) {
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/doc";
  const auto got = http_get(client(), url, 100);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpFailureKind::Other);
  EXPECT_TRUE(text_of(got).starts_with("request failed: ")) << text_of(got);
  // The URL alone is enough for the refusal: the server saw no connection.
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(HttpClientTest, StalledHandshakeHitsTheConnectLimit) {
  server.stall_handshakes(true);
  const auto start = std::chrono::steady_clock::now();
  // A short connect limit under a long total one: ending before 3 s shows that the TLS handshake
  // counts toward the connect limit, not just the TCP connection. The lower bound leaves 10 ms for
  // timer rounding.
  const auto got = http_get(client(300ms, 5s), server.url("/doc"), 100);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpFailureKind::TimedOut);
  EXPECT_TRUE(text_of(got).starts_with("timed out: ")) << text_of(got);
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 3s);
}

TEST_F(HttpClientTest, SilentServerHitsTheWholeRequestLimit) {
  FixtureAnswer silent;
  silent.silent = true;
  server.on("/silent", silent);
  const auto start = std::chrono::steady_clock::now();
  // The reverse: connecting has 5 s and succeeds, so the 500 ms for the whole request is what ends
  // it.
  const auto got = http_get(client(5s, 500ms), server.url("/silent"), 100);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpFailureKind::TimedOut);
  EXPECT_TRUE(text_of(got).starts_with("timed out: ")) << text_of(got);
  EXPECT_GE(took, 490ms);
  EXPECT_LT(took, 4s);
}

TEST_F(HttpClientTest, AServerWithoutTheTrustedCaIsRefused) {
  server.on("/doc", FixtureAnswer::text(200, "ok"));
  auto system_trust = build_http_client({});
  const auto got = http_get(system_trust, server.url("/doc"), 100);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpFailureKind::Tls);
  EXPECT_TRUE(text_of(got).starts_with("cannot connect: ")) << text_of(got);
  // No request was recorded: the client stopped at the handshake, before sending one.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, CancellingAbandonsTheRequestAtOnce) {
  FixtureAnswer silent;
  silent.silent = true;
  server.on("/silent", silent);
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(150ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  const auto got = http_get(client(), server.url("/silent"), 100, stop.get_token());
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the checks: a failed ASSERT returns from the test, and destroying a thread that
  // is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpFailureKind::Cancelled);
  EXPECT_EQ(text_of(got), "request failed: cancelled");
  // Far under the 10 s and 20 s limits, so the stop request ended it, not a timeout.
  EXPECT_LT(took, 900ms);
}

TEST_F(HttpClientTest, ConnectionsAreReusedAcrossRequests) {
  server.on("/doc", FixtureAnswer::text(200, "ok"));
  // One client serves all three requests, so there is a connection to reuse.
  auto c = client();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(**http_get(c, server.url("/doc"), 100), "ok");
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST_F(HttpClientTest, TheProxyVariableIsHonoured) {
  testing::ConnectProxy proxy;
  server.on("/doc", FixtureAnswer::text(200, "through the proxy"));
  ::setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
  auto c = client();
  const auto got = http_get(c, server.url("/doc"), 100);
  ApiRequest request;
  request.url = server.url("/doc");
  request.cap = 100;
  const auto answer = api_request(c, request);
  // Cleared before the first ASSERT, which could leave the test and let the proxy setting leak
  // into later ones.
  clear_proxy_variables();
  ASSERT_TRUE(got.has_value()) << text_of(got);
  EXPECT_EQ(**got, "through the proxy");
  ASSERT_TRUE(answer.has_value()) << text_of(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "through the proxy");
  ASSERT_FALSE(proxy.targets().empty());
  // CONNECT with host and port means TLS runs through a tunnel to the server, so the proxy does
  // not see the request itself.
  EXPECT_EQ(proxy.targets()[0], "CONNECT 127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(HttpClientTest, ApiRequestSendsKeyAndJsonBody) {
  server.on("/auth/me", FixtureAnswer::text(200, R"({"ok":true})"));
  ApiRequest request;
  request.method = HttpMethod::POST;
  request.url = server.url("/auth/me");
  request.key = "abc_DEF-123";
  request.body = R"({"code":"x"})";
  request.cap = 1000;
  const auto answer = api_request(client(), request);
  ASSERT_TRUE(answer.has_value()) << text_of(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"ok":true})");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer abc_DEF-123");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"code":"x"})");
  EXPECT_EQ(requests[0].header("User-Agent"), "launcher/" + std::string(product::version));
}

TEST_F(HttpClientTest, ApiRequestWithoutKeyOrBodySendsNeither) {
  server.on("/api/game", FixtureAnswer::text(200, "[]"));
  ApiRequest request;
  // POST without a body, to show that the content type depends on the body and not on the method.
  request.method = HttpMethod::POST;
  request.url = server.url("/api/game");
  request.cap = 10;
  ASSERT_TRUE(api_request(client(), request).has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(HttpClientTest, KeyWithControlCharacterIsRefusedBeforeConnecting) {
  auto c = client();
  // A line break inside the key would end the Authorization header and begin another line of the
  // request. Other control characters, 0x7f and 0x1b here, are refused too.
  for (const char* key : {"abc\ndef", "abc\rdef", "abc\x7f", "\x1b[0m"}) {
    ApiRequest request;
    request.url = server.url("/auth/me");
    request.key = key;
    request.cap = 10;
    const auto refused = api_request(c, request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpFailureKind::Other);
    EXPECT_EQ(text_of(refused), "bad key");
  }
  ApiRequest with_nul;
  with_nul.url = server.url("/auth/me");
  // The length is given because a plain literal would end at the NUL and leave the key "a", with
  // no control character in it.
  with_nul.key = std::string("a\0b", 3);
  EXPECT_EQ(text_of(api_request(c, with_nul)), "bad key");
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(HttpClientTest, ApiNonSuccessIsAnAnswerWithoutBody) {
  server.on("/auth/me", FixtureAnswer::text(401, "expired key"));
  ApiRequest request;
  request.url = server.url("/auth/me");
  request.key = "k";
  request.cap = 1000;
  const auto answer = api_request(client(), request);
  ASSERT_TRUE(answer.has_value());
  // api_request hands a status outside success to the caller and drops the body, where http_get
  // would report a failure.
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(answer->body, "");
  request.url = server.url("/missing");
  EXPECT_EQ(api_request(client(), request)->status, 404);
}

TEST_F(HttpClientTest, ApiBodyCapApplies) {
  server.on("/api/staff", FixtureAnswer::sized(101, false));
  ApiRequest request;
  request.url = server.url("/api/staff");
  request.cap = 100;
  EXPECT_EQ(text_of(api_request(client(), request)), "larger than 100 bytes");
}

TEST(HttpClientWithoutTls, EveryRequestFailsWithTheSetupText) {
  // The type holds either a client or the setup error, so a failed setup surfaces at each request.
  const SharedHttpClient broken = tl::unexpected(std::string("TLS setup: no back end"));
  EXPECT_EQ(text_of(http_get(broken, "https://127.0.0.1:1/", 10)), "TLS setup: no back end");
  ApiRequest request;
  request.url = "https://127.0.0.1:1/";
  // A bad key as well, to fix the order: the setup error is reported first.
  request.key = "bad\nkey";
  EXPECT_EQ(text_of(api_request(broken, request)), "TLS setup: no back end");
}

struct KindCase {
  HttpTransportError error;
  HttpErrorKind kind;
  const char* text;
};

TEST(HttpErrorClassification, LabelsAndKinds) {
  // The four flags, for timeout, connecting, redirect and broken answer, choose the label; timeout
  // wins over connecting when both are set. The last message gives the detail, and an empty or
  // missing one leaves the label alone. The kind is found separately, also from the message text
  // and without regard to case: "operation timed out" is TIMEOUT under the label "broken answer".
  const KindCase cases[] = {
      {{true, true, false, false, {"Timeout was reached", "Connection timed out after 10001 ms"}},
       HttpErrorKind::TIMEOUT, "timed out: Connection timed out after 10001 ms"},
      {{false, false, false, true, {"operation timed out"}}, HttpErrorKind::TIMEOUT,
       "broken answer: operation timed out"},
      {{false, true, false, false, {"Couldn't resolve host name", "Could not resolve host: x"}},
       HttpErrorKind::DNS, "cannot connect: Could not resolve host: x"},
      {{false, false, false, false, {"failed to lookup address information"}}, HttpErrorKind::DNS,
       "request failed: failed to lookup address information"},
      {{false, true, false, false, {"invalid peer certificate: UnknownIssuer"}},
       HttpErrorKind::TLS, "cannot connect: invalid peer certificate: UnknownIssuer"},
      {{false, false, false, false, {"CONNECTION RESET BY PEER"}}, HttpErrorKind::CONNECT,
       "request failed: CONNECTION RESET BY PEER"},
      {{false, false, false, false, {"Connection refused"}}, HttpErrorKind::CONNECT,
       "request failed: Connection refused"},
      {{false, true, false, false, {}}, HttpErrorKind::CONNECT, "cannot connect"},
      {{false, false, true, false, {""}}, HttpErrorKind::OTHER, "redirect refused"},
      {{false, false, false, false, {"outer", "Unsupported protocol"}}, HttpErrorKind::OTHER,
       "request failed: Unsupported protocol"},
  };
  for (const KindCase& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(http_error_kind(k.error), k.kind);
    EXPECT_EQ(http_error_text(k.error), k.text);
  }
}

TEST(HttpFailureText, ContextGoesInFrontOfTheFailureOwnText) {
  HttpFailure status;
  status.kind = HttpFailureKind::HttpStatus;
  status.status = 503;
  HttpFailure too_large;
  too_large.kind = HttpFailureKind::TooLarge;
  too_large.cap = 4096;
  const HttpFailure refused =
      http_failure_of({false, true, false, false, {"Couldn't connect", "Connection refused"}});
  EXPECT_EQ(refused.kind, HttpFailureKind::Refused);
  const struct {
    HttpFailure failure;
    const char* text;
  } cases[] = {
      {status, "HTTP 503"},
      {with_context(status, "catalog"), "catalog: HTTP 503"},
      {with_context(with_context(too_large, "fetch"), "news"), "news: fetch: larger than 4096 bytes"},
      {refused, "cannot connect: Connection refused"},
      {with_context(refused, "staff"), "staff: cannot connect: Connection refused"},
  };
  // Contexts stack from the inside out: the one added last stands first, so fetch and then news
  // gives "news: fetch: " before the failure's text.
  for (const auto& c : cases) EXPECT_EQ(http_failure_text(c.failure), c.text);
}

}  // namespace
}  // namespace kelo
