// The HTTP client of the community's hosts and site API: HTTPS only, redirects never followed,
// a connect and a whole-request time limit, the system's trust store, one User-Agent. One client
// is built at start-up and shared by every request; it is safe to use from many threads.
//
// The requests are blocking calls. An asynchronous caller runs them on its blocking pool and
// cancels one by requesting a stop on the std::stop_source whose token it passed: the request
// is abandoned at once (its connection is closed) and fails as cancelled ("request failed:
// cancelled").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace kelo {

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};  // name resolution, TCP and TLS
  std::chrono::milliseconds total_timeout{20'000};    // from connecting to the body's last byte
  // Test code only: a PEM file of the certificates to trust in place of the system store.
  std::filesystem::path ca_file;
  // Test code only: "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries that send the connections
  // for a host to another address (the name in the address is still the one checked against
  // the certificate), so fixed outside hosts can be stood in for by a loopback server.
  std::vector<std::string> connect_to;
};

class HttpClient;

// What the platform holds: the shared client, or "TLS setup: {}" with the cause when the client
// could not be built; every request then fails with that text.
using SharedHttpClient = tl::expected<std::shared_ptr<const HttpClient>, std::string>;

SharedHttpClient build_http_client(HttpClientOptions options = {});

// The class of a failed request; the numbers are those the connectivity probe reports.
enum class HttpErrorKind : std::uint8_t { DNS = 1, TIMEOUT = 2, CONNECT = 3, TLS = 4, OTHER = 5 };

// How a request failed below HTTP: what the client reports, and the chain of descriptions of
// its causes, outermost first.
struct HttpTransportError {
  bool timed_out = false;  // a time limit of the client, or a system time-out
  bool connect = false;    // the connection could not be established (name, TCP or TLS)
  bool redirect = false;
  bool body = false;  // reading or decoding the answer's body
  std::vector<std::string> causes;
};

// "timed out", "cannot connect", "redirect refused", "broken answer" or "request failed",
// followed by ": " and the innermost cause when there is one.
std::string http_error_text(const HttpTransportError& error);
HttpErrorKind http_error_kind(const HttpTransportError& error);

// Why a request gave no usable answer, as a value callers can branch on (a retry policy retries
// time-outs and refused connections, not a refused key).
enum class HttpFailureKind : std::uint8_t {
  TimedOut,    // a time limit of the client, or a system time-out
  Cancelled,   // the caller's stop request
  Refused,     // the connection was refused, reset or could not be made
  Dns,         // the host name could not be resolved
  Tls,         // the TLS handshake or the certificate check failed
  TooLarge,    // the answer's body is over the caller's cap
  HttpStatus,  // an answer with a status the operation does not accept
  Other,       // anything else: a bad address, a key that cannot be sent, no usable client
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Other;
  // HttpStatus: the answer's status.
  std::uint16_t status = 0;
  // TooLarge: the cap the body went over, in bytes.
  std::uint64_t cap = 0;
  // The other kinds: the failure's own text ("cannot connect: Connection refused", "TLS setup:
  // ...", "bad key").
  std::string cause;
  // What the callers were doing, outermost first, each followed by ": " when rendered.
  std::string context;

  friend bool operator==(const HttpFailure&, const HttpFailure&) = default;
};

// The text logs and answers show: the context, then "HTTP {status}", "larger than {cap} bytes"
// or the cause.
std::string http_failure_text(const HttpFailure& failure);

// The failure with `what` (for example "catalog") put in front of the context it already has.
HttpFailure with_context(HttpFailure failure, std::string_view what);

// The failure a transport error stands for: its kind from `http_error_kind`, its cause from
// `http_error_text`.
HttpFailure http_failure_of(const HttpTransportError& error);

// GET with a body cap. Nothing when the host answers 404; otherwise the body, or the failure:
// HttpStatus for any other status outside 200 to 299, TooLarge, a transport failure, or the
// client's "TLS setup: {}" (Other).
tl::expected<std::optional<std::string>, HttpFailure> http_get(const SharedHttpClient& client,
                                                               std::string_view url,
                                                               std::uint64_t cap,
                                                               std::stop_token stop = {});

enum class HttpMethod { GET, POST };

struct ApiRequest {
  HttpMethod method = HttpMethod::GET;
  std::string url;
  std::optional<std::string> key;   // sent as a Bearer credential
  std::optional<std::string> body;  // a JSON document
  std::uint64_t cap = 0;            // largest answer body accepted, in bytes
};

struct ApiAnswer {
  std::uint16_t status = 0;
  std::string body;  // empty for an answer outside 200 to 299
};

// One request to the site's API. Any HTTP status is an answer; failures are as with `http_get`,
// and "bad key" (Other) for a key that cannot be sent in a header.
tl::expected<ApiAnswer, HttpFailure> api_request(const SharedHttpClient& client,
                                                 const ApiRequest& request,
                                                 std::stop_token stop = {});

// GET whose body is written to the open file `fd` as it arrives, never held in memory; the
// answer must be 2xx and at most `cap` bytes (TooLarge as soon as it is over, whether or not it
// declared its size). `total_timeout` bounds this request in place of the client's. Answers the
// number of bytes written.
tl::expected<std::uint64_t, HttpFailure> http_download(const SharedHttpClient& client, std::string_view url, int fd,
                                                      std::uint64_t cap, std::chrono::milliseconds total_timeout,
                                                      std::stop_token stop = {});

// The head of an answer, for the connectivity probe: the status and the raw "Date" value.
struct HttpHead {
  std::uint16_t status = 0;
  std::optional<std::string> date;
};

// The probe's class of a failure: TimedOut, Dns, Tls and Refused as TIMEOUT, DNS, TLS and
// CONNECT; every other kind as OTHER.
HttpErrorKind http_error_kind(const HttpFailure& failure);

// GET whose answer body is never read. Any status is an answer.
tl::expected<HttpHead, HttpFailure> http_head_of(const HttpClient& client,
                                                        std::string_view url,
                                                        std::stop_token stop = {});

}  // namespace kelo
