/*
 * Feeds raw HTTP request text to judge_callback_head and compares the verdict and the query it
 * hands back, then pins the text of an answer head and the rule for when a request head has fully
 * arrived. The functions under test take plain strings and a port, so no socket is opened here.
 */
#include "core/callback_request.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

// The port a request's Host header has to name. The same digits are written out in the host line
// and in several rows below, so a change here has to be made there too.
constexpr std::uint16_t kPort = 43117;

// The order shows in rows with two faults. A POST to /favicon.ico is NotFound, since the path is
// judged before the method, and /elsewhere with a foreign Host is BadRequest, since the host is
// judged before the path.
TEST(JudgeCallbackHead, ChecksInOrderLineHostPathMethod) {
  using V = CallbackHeadVerdict;
  const std::string host = "Host: 127.0.0.1:43117\r\n";
  struct Case {
    std::string request;
    V verdict;
    // The text after the question mark, without the mark itself. It is empty when the target has
    // none, and also for each refused request.
    std::string query;
  };
  const Case cases[] = {
      {"GET /callback?state=s&code=c HTTP/1.1\r\n" + host + "\r\n", V::Forward, "state=s&code=c"},
      {"GET /callback HTTP/1.0\r\n" + host + "\r\n", V::Forward, ""},
      {"GET /callback HTTP/1.1\r\nUser-Agent: x\r\nHOST:127.0.0.1:43117 \r\n\r\n", V::Forward, ""},
      {"GET /callback HTTP/1.1\r\nhost: \t127.0.0.1:43117\r\n\r\n", V::Forward, ""},
      // The request line.
      {"GET /callback HTTP/2\r\n" + host + "\r\n", V::BadRequest, ""},
      {"GET /callback HTTP/1\r\n" + host + "\r\n", V::BadRequest, ""},
      {"GET  /callback HTTP/1.1\r\n" + host + "\r\n", V::BadRequest, ""},
      {"GET /callback HTTP/1.1 \r\n" + host + "\r\n", V::BadRequest, ""},
      {"GET /callback\r\n" + host + "\r\n", V::BadRequest, ""},
      {"GET\t/callback\tHTTP/1.1\r\n" + host + "\r\n", V::BadRequest, ""},
      {"GET /callback HTTP/1.\r\n" + host + "\r\n", V::BadRequest, ""},
      {"GET /callback HTTP/1.9x\r\n" + host + "\r\n", V::BadRequest, ""},
      {"GET /callback HTTP/1.2\r\n" + host + "\r\n", V::BadRequest, ""},
      {"GET /callback http/1.1\r\n" + host + "\r\n", V::BadRequest, ""},
      {"", V::BadRequest, ""},
      // The Host header, checked before the path.
      {"GET /callback HTTP/1.1\r\n\r\n", V::BadRequest, ""},
      {"GET /callback HTTP/1.1\r\nHost: localhost:43117\r\n\r\n", V::BadRequest, ""},
      {"GET /callback HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", V::BadRequest, ""},
      {"GET /callback HTTP/1.1\r\nHost: 127.0.0.1:43118\r\n\r\n", V::BadRequest, ""},
      {"GET /callback HTTP/1.1\r\n" + host + host + "\r\n", V::BadRequest, ""},
      {"GET /callback HTTP/1.1\r\nHost : 127.0.0.1:43117\r\n\r\n", V::BadRequest, ""},
      {"GET /elsewhere HTTP/1.1\r\nHost: evil.example\r\n\r\n", V::BadRequest, ""},
      {"POST /callback HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", V::BadRequest, ""},
      // Only the head counts: what follows the blank line is body, whatever it looks like.
      {"GET /callback?code=a&state=b HTTP/1.1\r\n\r\n" + host, V::BadRequest, ""},
      {"GET /callback?code=a&state=b HTTP/1.1\r\nX: y\r\n\r\n" + host + "\r\n", V::BadRequest, ""},
      {"GET /callback?code=a&state=b HTTP/1.1\r\n" + host + "\r\n" + host, V::Forward, "code=a&state=b"},
      {"GET /callback HTTP/1.1\r\n" + host + "\r\nHost: evil.example\r\n\r\n", V::Forward, ""},
      // The path.
      {"GET / HTTP/1.1\r\n" + host + "\r\n", V::NotFound, ""},
      {"GET /callback/ HTTP/1.1\r\n" + host + "\r\n", V::NotFound, ""},
      {"GET /Callback HTTP/1.1\r\n" + host + "\r\n", V::NotFound, ""},
      {"POST /favicon.ico HTTP/1.1\r\n" + host + "\r\n", V::NotFound, ""},
      // The method.
      {"POST /callback HTTP/1.1\r\n" + host + "\r\n", V::MethodNotAllowed, ""},
      {"HEAD /callback HTTP/1.1\r\n" + host + "\r\n", V::MethodNotAllowed, ""},
      {"get /callback HTTP/1.1\r\n" + host + "\r\n", V::MethodNotAllowed, ""},
  };
  for (const auto& c : cases) {
    const auto head = judge_callback_head(c.request, kPort);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the printed
    // request tells which row it was.
    EXPECT_EQ(head.verdict, c.verdict) << c.request;
    EXPECT_EQ(head.query, c.query) << c.request;
  }
}

// The whole head is compared as one string, so header order, spelling and the closing blank line
// all count. A zero length is still written out.
TEST(HttpAnswerHead, ExactLines) {
  EXPECT_EQ(http_answer_head(status_not_found, 0, error_answer_policy),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 0\r\n"
            "Content-Security-Policy: default-src 'none'\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "Cache-Control: no-store\r\n"
            "Connection: close\r\n"
            "\r\n");
  // These texts hold the number and the reason only, without the protocol version that begins the
  // status line above.
  EXPECT_EQ(callback_error_status(CallbackHeadVerdict::MethodNotAllowed), "405 Method Not Allowed");
  EXPECT_EQ(callback_error_status(CallbackHeadVerdict::BadRequest), "400 Bad Request");
}

// The first request ends right after its Host line, so the empty line has not come yet. Two bare
// line feeds do not count as one, because the head has to close with CRLF CRLF.
TEST(CallbackHeadComplete, NeedsTheBlankLine) {
  EXPECT_FALSE(callback_head_complete("GET / HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_FALSE(callback_head_complete("GET / HTTP/1.1\n\n"));
  EXPECT_TRUE(callback_head_complete("GET / HTTP/1.1\r\n\r\n"));
}

}  // namespace
}  // namespace kelo
