/*
 * Drives the local HTTP listener that waits for a browser's sign-in callback, mostly from outside
 * over real sockets. RunningServer binds a port and runs the wait on its own thread, while
 * RawClient sends exact bytes from a child process and reports the answer and its timing. A
 * request with the right path, host and state ends the wait and hands over its open connection,
 * which answer_callback then answers. Wrong requests get an error status, unreadable ones are
 * dropped, and the wait goes on after both. The stop flag and the deadline also end the wait, with
 * an empty result that is not an error.
 */
#include "platform/signin_callback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/signin_page.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 43 characters, all letters, digits, '-' or '_', so it can stand in a query without escaping.
const std::string kState = "Zq3-_abcdefghijklmnopqrstuvwxyz0123456789AB";

// Turns each pair of digits into one byte, so "0d0a" becomes "\r\n"; an odd last digit is ignored.
// The client reports answers in hex because a JSON string could not carry arbitrary bytes.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The python client of tests/support, started at once; `result` waits for its report.
class RawClient {
 public:
  RawClient(std::string_view args, std::string_view request) {
    static int counter = 0;
    // The process id and the counter keep the names apart when several clients are alive at once
    // or several test processes share the temporary folder.
    input_ = ::testing::TempDir() + fmt::format("raw_http_request_{}_{}", ::getpid(), counter++);
    // The request goes through a file because the pipe opened below only carries the child's
    // output. The unnamed stream is closed at the end of this statement, so the bytes are on hand
    // before the child starts.
    std::ofstream(input_, std::ios::binary) << request;
    const std::string command =
        fmt::format("python3 '{}/support/raw_http_client.py' {} < '{}'", KELO_TEST_SOURCE_DIR, args, input_);
    pipe_ = ::popen(command.c_str(), "r");
  }
  ~RawClient() {
    // Still open only when result() was not called; pclose then waits for the child to end before
    // its input file is removed.
    if (pipe_) ::pclose(pipe_);
    std::remove(input_.c_str());
  }
  // May be called once, as it closes the pipe. It blocks until the child ends its output, so a
  // test that must act while the request is pending has to do so first.
  nlohmann::json result() {
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe_)) > 0) out.append(buffer, n);
    const int status = ::pclose(pipe_);
    // Keeps the destructor from closing the same pipe a second time.
    pipe_ = nullptr;
    EXPECT_EQ(status, 0) << testing::quoted_child_output(out);
    return nlohmann::json::parse(out);
  }

 private:
  std::string input_;
  FILE* pipe_ = nullptr;
};

// A listener with its wait loop running on a thread of its own.
struct RunningServer {
  std::uint16_t port = 0;
  // Shared because the wait gets its own reference to the flag, through which the test can stop it
  // from another thread.
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
  std::future<tl::expected<std::optional<CallbackRequest>, std::string>> wait;

  explicit RunningServer(std::chrono::seconds limit = 60s) {
    auto listener = bind_callback_listener();
    if (!listener) throw std::runtime_error(listener.error());
    // Read before the listener is moved into the wait below.
    port = listener->port;
    // Without std::launch::async the call could be deferred until someone asks for the result, and
    // no server would be running.
    wait = std::async(std::launch::async, callback_server_thread, std::move(*listener), Clock::now() + limit,
                      stopped, kState);
  }
  ~RunningServer() {
    // The flag must be set before waiting, or a test that ends early would hang here until the
    // time limit. After get() the future is no longer valid and there is nothing to wait for.
    stopped->store(true);
    if (wait.valid()) wait.wait();
  }
  // Looks without blocking. It needs a future whose result has not been taken yet.
  bool still_waiting() { return wait.wait_for(0s) == std::future_status::timeout; }
  std::string host() const { return fmt::format("Host: 127.0.0.1:{}\r\n", port); }
};

// A new socket's connect to 127.0.0.1:`port`: the socket and whether it failed.
std::pair<int, int> connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // errno is read at once, before another call can change it; 0 stands for a successful connect.
  const int failed = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ? errno : 0;
  return {fd, failed};
}

bool connect_refused(std::uint16_t port) {
  const auto [fd, failed] = connect_loopback(port);
  ::close(fd);
  // Only a refusal counts, since it means that nothing listens on the port; any other error gives
  // false.
  return failed == ECONNREFUSED;
}

TEST(BindCallbackListener, LoopbackPortAtOrAbove1024) {
  auto listener = bind_callback_listener();
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_GE(listener->port, 1024);
  sockaddr_in a{};
  socklen_t length = sizeof a;
  // Asks the system for the address really bound, so that the reported port is compared with the
  // socket's own and a listener open to other machines would be noticed.
  ASSERT_EQ(::getsockname(listener->socket.get(), reinterpret_cast<sockaddr*>(&a), &length), 0);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(a.sin_port), listener->port);
}

TEST(CallbackServer, AnswersEveryOtherRequestWithItsErrorAndKeepsWaiting) {
  RunningServer server;
  const std::string host = server.host();
  // This target would be accepted in a proper request, so the 405 and 400 answers below come from
  // the one thing that each of those requests has wrong.
  const std::string query = "/callback?state=" + kState + "&code=abc";
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"GET /elsewhere HTTP/1.1\r\n" + host + "\r\n", "404 Not Found"},
      {"GET /callback/ HTTP/1.1\r\n" + host + "\r\n", "404 Not Found"},
      {"GET /Callback HTTP/1.1\r\n" + host + "\r\n", "404 Not Found"},
      {"POST " + query + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", "405 Method Not Allowed"},
      {"GET " + query + " HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port) + "\r\n\r\n",
       "400 Bad Request"},
      {"GET " + query + " HTTP/1.1\r\n" + host + host + "\r\n", "400 Bad Request"},
      {"GET " + query + " HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"GET " + query + " HTTP/2\r\n" + host + "\r\n", "400 Bad Request"},
      {"GET  " + query + " HTTP/1.1\r\n" + host + "\r\n", "400 Bad Request"},
  };
  for (const auto& c : cases) {
    auto report = RawClient(fmt::format("send {}", server.port), c.request).result();
    // The answer is compared as a whole, so a missing, additional or reordered header fails the
    // test too.
    const std::string expected = "HTTP/1.1 " + c.status +
                                 "\r\n"
                                 "Content-Type: text/html; charset=utf-8\r\n"
                                 "Content-Length: 0\r\n"
                                 "Content-Security-Policy: default-src 'none'\r\n"
                                 "X-Content-Type-Options: nosniff\r\n"
                                 "Referrer-Policy: no-referrer\r\n"
                                 "Cache-Control: no-store\r\n"
                                 "Connection: close\r\n"
                                 "\r\n";
    EXPECT_EQ(from_hex(report["answer"]), expected) << c.request;
    EXPECT_TRUE(report["closed"].get<bool>());
  }
  EXPECT_TRUE(server.still_waiting());
}

TEST(CallbackServer, AForeignStateIsRefusedAndTheRightOneIsHandedOver) {
  RunningServer server;
  // Dropping the first character and adding "x" keeps the length at 43, so comparing lengths alone
  // would not refuse this state.
  const std::string stale = "GET /callback?state=" + kState.substr(1) + "x&code=old HTTP/1.1\r\n" + server.host() + "\r\n";
  auto refused = RawClient(fmt::format("send {}", server.port), stale).result();
  EXPECT_TRUE(from_hex(refused["answer"]).starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_TRUE(server.still_waiting());

  // The code comes before the state here, unlike in the stale request, so the order of the
  // parameters must not matter.
  const std::string good = "GET /callback?code=new&state=" + kState + " HTTP/1.1\r\n" + server.host() +
                           "User-Agent: test\r\n\r\n";
  // result() is not called yet: it would block, as this client gets its answer only from
  // answer_callback further down.
  RawClient browser(fmt::format("send {}", server.port), good);
  // Bounds the time spent here, as get() alone would block until the server's own limit of 60 s.
  ASSERT_EQ(server.wait.wait_for(10s), std::future_status::ready);
  auto result = server.wait.get();
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->query, "code=new&state=" + kState);

  // The flow answers over the connection the callback came on.
  answer_callback(std::move(**result), true, Language::En);
  const std::string answer = from_hex(browser.result()["answer"]);
  const std::string page = result_page_html(true, Language::En);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 200);
  EXPECT_NE(answer.find(fmt::format("\r\nContent-Length: {}\r\n", page.size())), std::string::npos);
  EXPECT_NE(answer.find("\r\nContent-Security-Policy: " + result_page_csp() + "\r\n"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + page));

  // The listener went with the wait.
  EXPECT_TRUE(connect_refused(server.port));
}

TEST(CallbackServer, UnreadableRequestsAreDroppedWithoutAWord) {
  RunningServer server;
  // Never finishes its head: dropped once 5 s have passed.
  RawClient slow(fmt::format("send {}", server.port), "GET /callback HTTP/1.1\r\n" + server.host());
  // Over 8,192 bytes without a head end: dropped as soon as they arrive.
  auto big = RawClient(fmt::format("send {}", server.port), "GET /" + std::string(8193, 'a')).result();
  EXPECT_EQ(big["answer"], "");
  EXPECT_TRUE(big["closed"].get<bool>());
  // The request is 5 + 8,193 = 8,198 bytes long. Staying under 4 s shows that its size ended it
  // and not the 5 s limit for an unfinished head.
  EXPECT_LT(big["seconds"].get<double>(), 4.0);
  // Not UTF-8.
  auto binary = RawClient(fmt::format("send {}", server.port),
                          "GET /callback?state=\xff HTTP/1.1\r\n" + server.host() + "\r\n")
                    .result();
  // The head is complete, but the byte 0xff never occurs in UTF-8, so not even an error status is
  // sent.
  EXPECT_EQ(binary["answer"], "");
  EXPECT_TRUE(binary["closed"].get<bool>());

  // Collected last, so that the slow client's 5 s run while the other two requests are handled.
  // This also shows that one stalled connection does not hold up the rest.
  auto report = slow.result();
  EXPECT_EQ(report["answer"], "");
  EXPECT_TRUE(report["closed"].get<bool>());
  EXPECT_GE(report["seconds"].get<double>(), 4.5);
  EXPECT_TRUE(server.still_waiting());
}

TEST(CallbackServer, TheSeventeenthConnectionWaitsForAFreeHandler) {
  RunningServer server;
  auto report = RawClient(fmt::format("crowd {} 16", server.port),
                          "GET /other HTTP/1.1\r\n" + server.host() + "\r\n")
                    .result();
  // Both times may be null in the report, and reading null as a number would throw, so this is
  // checked first.
  ASSERT_FALSE(report["answered"].is_null());
  ASSERT_FALSE(report["first_drop"].is_null());
  EXPECT_TRUE(from_hex(report["answer"]).starts_with("HTTP/1.1 404 Not Found\r\n"));
  // Answered only once one of the sixteen silent connections had been dropped.
  EXPECT_GE(report["answered"].get<double>(), report["first_drop"].get<double>());
  EXPECT_GE(report["answered"].get<double>(), 4.0);
}

TEST(CallbackServer, CancellingEndsTheWaitAndClosesTheListener) {
  RunningServer server;
  EXPECT_TRUE(server.still_waiting());
  server.stopped->store(true);
  // The limit is far below the server's 60 s, so only the flag can have ended the wait in time.
  ASSERT_EQ(server.wait.wait_for(2s), std::future_status::ready);
  auto result = server.wait.get();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(connect_refused(server.port));

  // A wait whose attempt was stopped before it began returns at once.
  auto listener = bind_callback_listener();
  ASSERT_TRUE(listener);
  auto stopped = std::make_shared<std::atomic<bool>>(true);
  auto at_once = callback_server_thread(std::move(*listener), Clock::now() + 60s, stopped, kState);
  ASSERT_TRUE(at_once);
  EXPECT_FALSE(*at_once);
}

int connect_to(std::uint16_t port) {
  const auto [fd, failed] = connect_loopback(port);
  // EXPECT is used because ASSERT cannot return from a function that gives back a value. The
  // caller has to close the socket.
  EXPECT_EQ(failed, 0);
  return fd;
}

// Linux lists each thread of the process as one entry in this folder.
std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

// The wait owns the threads that read its connections: when it returns with the callback, none
// is left reading, not even the one on a browser's idle connection that never sends a request.
TEST(CallbackServer, ReturnsWithNoConnectionStillBeingRead) {
  auto listener = bind_callback_listener();
  ASSERT_TRUE(listener) << listener.error();
  const std::uint16_t port = listener->port;
  // Nothing accepts yet: the system completes both connections and holds them, with the bytes sent
  // below, until the wait starts. The idle one is made first, so it is already queued when the
  // callback arrives.
  const int idle = connect_to(port);
  const int asking = connect_to(port);
  const std::string request =
      fmt::format("GET /callback?code=new&state={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", kState, port);
  ASSERT_EQ(::send(asking, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Counted before the wait starts. The wait then runs on the test's own thread, without
  // RunningServer, so a higher count afterwards can only come from threads it left behind.
  const std::size_t before = thread_count();

  const auto start = Clock::now();
  auto result = callback_server_thread(std::move(*listener), Clock::now() + 60s,
                                       std::make_shared<std::atomic<bool>>(false), kState);
  EXPECT_LT(Clock::now() - start, 4s);  // well before the idle connection's own limit
  EXPECT_EQ(thread_count(), before);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->query, "code=new&state=" + kState);
  ::close(idle);
  ::close(asking);
}

TEST(CallbackServer, TheDeadlineEndsTheWaitWithNothing) {
  RunningServer server(1s);
  ASSERT_EQ(server.wait.wait_for(5s), std::future_status::ready);
  auto result = server.wait.get();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
}

TEST(AnswerCallback, AGoneBrowserIsNoFailure) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::close(fds[1]);
  answer_callback(CallbackRequest{"", SocketFd(fds[0])}, false, Language::De);
  EXPECT_TRUE(write_http_status(-1, "200 OK", "x", "default-src 'none'").has_value());
}

}  // namespace
}  // namespace kelo
