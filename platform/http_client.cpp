/*
 * Runs blocking HTTPS requests on pooled libcurl handles and turns their endings into a status, a
 * body or a typed failure. A public call fills a RequestSpec; perform takes a handle pair, sets
 * its options, drives it and gives it back, while two callbacks record what arrives in an
 * Exchange. The callbacks also stop transfers on purpose, so classify weighs the library's result
 * code against the ending they noted. Apart from its locked pool the client does not change, so
 * threads can share it. build_http_client comes first because it does the library's global setup.
 */
#include "platform/http_client.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/text.hpp"
#include "product_config.hpp"

namespace kelo {

namespace {

constexpr std::size_t max_idle_handles = 8;

// One easy handle with the multi handle that drives it; the multi handle keeps the connection
// cache, so a pair taken from the pool again reuses its connections.
struct Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

// The library's global setup runs once per process; its result is kept so that later clients
// report the same failure.
std::once_flag global_init_once;
CURLcode global_init_result = CURLE_OK;

}  // namespace

// Owns the options, the host mapping and the idle handle pairs. A pair is either in idle_ or held
// by one transfer, so no two requests drive the same handle. The pool is mutable because requests
// see the client as const.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options)
      : options_(std::move(options)),
        user_agent_(fmt::format("launcher/{}", product::version)) {
    for (const std::string& entry : options_.connect_to) connect_to_ = curl_slist_append(connect_to_, entry.c_str());
  }
  ~HttpClient() {
    for (Transfer& t : idle_) {
      curl_multi_cleanup(t.multi);
      curl_easy_cleanup(t.easy);
    }
    curl_slist_free_all(connect_to_);
  }
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const { return options_; }
  // The host mapping of the options as the library takes it; null when there is none.
  curl_slist* connect_to() const { return connect_to_; }
  const std::string& user_agent() const { return user_agent_; }

  // Prefers the pair returned last and creates a new one outside the lock when none is idle. Empty
  // when either handle cannot be created. The caller must hand the pair back through release.
  std::optional<Transfer> acquire() const {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Transfer t = idle_.back();
        idle_.pop_back();
        return t;
      }
    }
    Transfer t{curl_easy_init(), curl_multi_init()};
    if (t.easy == nullptr || t.multi == nullptr) {
      if (t.multi != nullptr) curl_multi_cleanup(t.multi);
      if (t.easy != nullptr) curl_easy_cleanup(t.easy);
      return std::nullopt;
    }
    return t;
  }

  void release(Transfer t) const {
    // Clears the options, among them pointers to the finished request's local Exchange and error
    // buffer, but keeps open connections. The easy handle must already be removed from its multi
    // handle.
    curl_easy_reset(t.easy);
    std::lock_guard lock(mutex_);
    if (idle_.size() < max_idle_handles) {
      idle_.push_back(t);
      return;
    }
    curl_multi_cleanup(t.multi);
    curl_easy_cleanup(t.easy);
  }

 private:
  HttpClientOptions options_;
  curl_slist* connect_to_ = nullptr;
  std::string user_agent_;
  mutable std::mutex mutex_;
  mutable std::vector<Transfer> idle_;
};

// Checks TLS support and handle creation before any request is made. A failure stays in the
// returned value, and later calls given that value report its text.
SharedHttpClient build_http_client(HttpClientOptions options) {
  std::call_once(global_init_once, [] { global_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_init_result != CURLE_OK) {
    return tl::unexpected(fmt::format("TLS setup: {}", curl_easy_strerror(global_init_result)));
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  bool https = false;
  for (const char* const* p = info->protocols; p != nullptr && *p != nullptr; ++p) {
    if (std::string_view(*p) == "https") https = true;
  }
  if (!https || (info->features & CURL_VERSION_SSL) == 0) {
    return tl::unexpected(std::string("TLS setup: the HTTP library has no TLS support"));
  }
  auto client = std::make_shared<const HttpClient>(std::move(options));
  auto probe = client->acquire();
  if (!probe) return tl::unexpected(std::string("TLS setup: the HTTP library could not start"));
  client->release(*probe);
  return client;
}

// Joins a label with the last, most specific cause. Several flags can be set, so their order
// counts: a timeout after the head has both timed_out and body, and reads "timed out".
std::string http_error_text(const HttpTransportError& error) {
  const char* label = "request failed";
  if (error.timed_out) {
    label = "timed out";
  } else if (error.connect) {
    label = "cannot connect";
  } else if (error.redirect) {
    label = "redirect refused";
  } else if (error.body) {
    label = "broken answer";
  }
  if (!error.causes.empty() && !error.causes.back().empty()) {
    return fmt::format("{}: {}", label, error.causes.back());
  }
  return label;
}

// Derives the kind from the flags and from words in the lower-cased causes. The order matters: a
// failed name lookup and a TLS failure also set connect, so both must be recognised by their words
// before CONNECT is considered.
HttpErrorKind http_error_kind(const HttpTransportError& error) {
  std::string search;
  for (const std::string& cause : error.causes) {
    search += text::ascii_lower(cause);
    search += ' ';
  }
  const auto has = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return search.find(w) != std::string::npos; });
  };
  if (error.timed_out || has({"timed out"})) return HttpErrorKind::TIMEOUT;
  if (has({"dns", "lookup", "resolve"})) return HttpErrorKind::DNS;
  if (has({"certificate", "tls", "handshake"})) return HttpErrorKind::TLS;
  if (error.connect || has({"refused", "reset"})) return HttpErrorKind::CONNECT;
  return HttpErrorKind::OTHER;
}

HttpFailure http_failure_of(const HttpTransportError& error) {
  HttpFailure failure;
  switch (http_error_kind(error)) {
    case HttpErrorKind::TIMEOUT: failure.kind = HttpFailureKind::TimedOut; break;
    case HttpErrorKind::DNS: failure.kind = HttpFailureKind::Dns; break;
    case HttpErrorKind::TLS: failure.kind = HttpFailureKind::Tls; break;
    case HttpErrorKind::CONNECT: failure.kind = HttpFailureKind::Refused; break;
    case HttpErrorKind::OTHER: failure.kind = HttpFailureKind::Other; break;
  }
  failure.cause = http_error_text(error);
  return failure;
}

HttpErrorKind http_error_kind(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailureKind::TimedOut: return HttpErrorKind::TIMEOUT;
    case HttpFailureKind::Dns: return HttpErrorKind::DNS;
    case HttpFailureKind::Tls: return HttpErrorKind::TLS;
    case HttpFailureKind::Refused: return HttpErrorKind::CONNECT;
    case HttpFailureKind::Cancelled:
    case HttpFailureKind::TooLarge:
    case HttpFailureKind::HttpStatus:
    case HttpFailureKind::Other: break;
  }
  return HttpErrorKind::OTHER;
}

std::string http_failure_text(const HttpFailure& failure) {
  std::string out = failure.context;
  switch (failure.kind) {
    case HttpFailureKind::HttpStatus:
      out += fmt::format("HTTP {}", failure.status);
      break;
    case HttpFailureKind::TooLarge:
      out += fmt::format("larger than {} bytes", failure.cap);
      break;
    default:
      out += failure.cause;
      break;
  }
  return out;
}

// Puts the new context before the old one, so the outermost step is read first: an empty context
// wrapped with "index" and then "mods" becomes "mods: index: ", and status 503 then reads "mods:
// index: HTTP 503".
HttpFailure with_context(HttpFailure failure, std::string_view what) {
  failure.context = fmt::format("{}: {}", what, failure.context);
  return failure;
}

namespace {

// How long one wait for network activity lasts at most. A stop request wakes the wait at once;
// the limit only bounds how late a missed wake-up could be noticed.
constexpr int poll_interval_ms = 1000;

HttpFailure status_failure(std::uint16_t status) {
  HttpFailure failure;
  failure.kind = HttpFailureKind::HttpStatus;
  failure.status = status;
  return failure;
}

HttpFailure too_large_failure(std::uint64_t cap) {
  HttpFailure failure;
  failure.kind = HttpFailureKind::TooLarge;
  failure.cap = cap;
  return failure;
}

HttpFailure other_failure(std::string cause) {
  HttpFailure failure;
  failure.cause = std::move(cause);
  return failure;
}

enum class BodyPolicy {
  None,        // stop once the head has arrived
  OnlySuccess  // read the body of a 2xx answer within the cap; stop at the head otherwise
};

struct RequestSpec {
  std::string_view url;
  HttpMethod method = HttpMethod::GET;
  std::vector<std::string> headers;
  const std::string* body = nullptr;
  BodyPolicy policy = BodyPolicy::OnlySuccess;
  std::uint64_t cap = 0;
  int sink_fd = -1;  // the body goes to this file instead of memory
  std::optional<std::chrono::milliseconds> total_timeout;  // in place of the client's
};

enum class Ending { Complete, AtHead, TooLarge, Failed };

// The record shared by the callbacks and the code that evaluates them. The library holds its
// address during the transfer, so it must not move until run has returned. After that the easy
// pointer must not be used, as the handle goes back to the pool.
struct Exchange {
  CURL* easy = nullptr;
  const RequestSpec* spec = nullptr;
  Ending ending = Ending::Complete;
  bool head_done = false;
  std::uint16_t status = 0;
  std::optional<std::string> date;
  std::optional<std::uint64_t> content_length;
  std::string body;
  std::uint64_t received = 0;  // body bytes seen
  std::optional<int> sink_errno;  // writing to the sink failed
  HttpFailure failure;  // with Ending::Failed
};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

// Also drops the line end that the library passes along: " 42\r\n" becomes "42", so that the
// number check in on_header can reach the end of the text.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Called once per header line. Returning the full size continues; returning 0 makes the library
// abort with CURLE_WRITE_ERROR, which classify recognises as deliberate through ex.ending.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new answer head (after an interim 1xx answer): forget the previous one.
    ex.date.reset();
    ex.content_length.reset();
    return n;
  }
  // A blank line ends a head, and here it is decided whether the body is wanted. An interim 1xx
  // head is passed over, since the real answer follows. Redirects are not followed, so a 302 stops
  // here just like a 404.
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return n;
    ex.head_done = true;
    ex.status = static_cast<std::uint16_t>(std::clamp(code, 0L, 65535L));
    if (ex.spec->policy == BodyPolicy::None || code < 200 || code > 299) {
      ex.ending = Ending::AtHead;
      return 0;
    }
    if (ex.content_length && *ex.content_length > ex.spec->cap) {
      ex.ending = Ending::TooLarge;
      return 0;
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (iequals(name, "date") && !ex.date) {
    ex.date = std::string(value);
  } else if (iequals(name, "content-length") && !ex.content_length) {
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    // The number must fill the whole value: "12abc" stops early, so no length is noted and only
    // the count in on_body enforces the cap.
    if (ec == std::errc() && end == value.data() + value.size()) ex.content_length = length;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  // Tested before anything is stored, so neither memory nor the file gets a byte past the cap.
  // With a cap of 10 and 8 bytes received, a piece of 2 is taken, while a piece of 3 ends the
  // transfer and is dropped whole.
  if (ex.received + n > ex.spec->cap) {
    ex.ending = Ending::TooLarge;
    return 0;
  }
  ex.received += n;
  if (ex.spec->sink_fd < 0) {
    ex.body.append(data, n);
    return n;
  }
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(ex.spec->sink_fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of nothing would repeat forever, so it counts as EIO. AtHead marks the stop as
      // deliberate, and http_download reports the real reason from sink_errno.
      ex.sink_errno = w < 0 ? errno : EIO;
      ex.ending = Ending::AtHead;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  return n;
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// Turns a library code into flags and causes. The detail comes last because http_error_text shows
// only the last cause, and it is left out when it is empty or repeats the library's standard text.
HttpTransportError transport_error(CURLcode code, const char* detail, bool head_done) {
  HttpTransportError e;
  e.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  const bool tls = is_tls_failure(code);
  e.connect = tls || code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
              code == CURLE_COULDNT_RESOLVE_PROXY;
  e.redirect = code == CURLE_TOO_MANY_REDIRECTS;
  e.body = head_done;
  // The library's own words do not always say "TLS" for a failed handshake.
  if (tls) e.causes.emplace_back("TLS handshake failed");
  e.causes.emplace_back(curl_easy_strerror(code));
  if (detail != nullptr && *detail != '\0' && e.causes.back() != detail) e.causes.emplace_back(detail);
  return e;
}

HttpFailure cancelled_failure() {
  HttpTransportError e;
  e.causes.emplace_back("cancelled");
  HttpFailure failure = http_failure_of(e);
  failure.kind = HttpFailureKind::Cancelled;
  return failure;
}

// Sets every option of the request on the handle. The returned header list must outlive the
// transfer.
curl_slist* set_up(CURL* easy, const HttpClient& client, const RequestSpec& spec,
                   const std::string& url, Exchange& ex, char* detail) {
  const HttpClientOptions& options = client.options();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(spec.total_timeout.value_or(options.total_timeout).count()));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, client.user_agent().c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A proxy's answer to CONNECT is not the server's answer: keep it away from the header reader,
  // which would take it for the head of the real answer.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
    // Without the default directory, only the authorities in the given file count.
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  if (client.connect_to() != nullptr) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, client.connect_to());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);

  curl_slist* headers = nullptr;
  for (const std::string& h : spec.headers) headers = curl_slist_append(headers, h.c_str());
  // A header without a value removes the library's own: a large body is sent without waiting for a
  // 100 answer, and a request without a body gets no form Content-Type.
  headers = curl_slist_append(headers, "Expect:");
  if (spec.body == nullptr) headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (spec.method == HttpMethod::POST || spec.body != nullptr) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The explicit size allows null bytes in the body. The data is not copied, so the caller's
    // string must outlive the transfer. A POST without a body gets an empty string, since
    // otherwise the library would ask its read callback for data.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(spec.body ? spec.body->size() : 0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, spec.body ? spec.body->data() : "");
    // Setting a body switched the method to POST; this puts GET back on the request line and still
    // sends the body.
    if (spec.method == HttpMethod::GET) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
  }
  return headers;
}

struct RunResult {
  bool cancelled = false;
  CURLcode code = CURLE_OK;
};

// Drives the transfer until it ends or a stop is requested. A stop request wakes the wait at
// once; removing the unfinished transfer afterwards closes its connection.
RunResult run(CURLM* multi, CURL* easy, const std::stop_token& stop) {
  RunResult result;
  // Runs at once if the stop came earlier. A wake-up sent before the wait begins is not lost, as
  // the next poll then returns immediately. The destructor waits for a callback running on another
  // thread, so none touches the multi handle once the pair is back in the pool.
  std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
  curl_multi_add_handle(multi, easy);
  int running = 1;
  for (;;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result.code = CURLE_OUT_OF_MEMORY;
      break;
    }
    // Tested before the stop request, so a transfer that has already finished keeps its result
    // even if a stop came in meanwhile.
    if (running == 0) {
      int left = 0;
      // A message is valid only until the handle is removed, so the result is copied out here.
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result.code = msg->data.result;
      }
      break;
    }
    if (stop.stop_requested()) {
      result.cancelled = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, poll_interval_ms, nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}

// Decides how the exchange ended from what the transfer reported and what the callbacks saw.
void classify(Exchange& ex, const RunResult& run_result, const char* detail) {
  if (run_result.cancelled) {
    ex.ending = Ending::Failed;
    ex.failure = cancelled_failure();
  } else if (run_result.code == CURLE_WRITE_ERROR &&
             (ex.ending == Ending::AtHead || ex.ending == Ending::TooLarge)) {
    // Stopped on purpose by a callback.
  } else if (run_result.code != CURLE_OK) {
    ex.ending = Ending::Failed;
    ex.failure = http_failure_of(transport_error(run_result.code, detail, ex.head_done));
  } else if (!ex.head_done) {
    // The library reports success but no complete final head was seen, so there is no status to
    // hand on.
    ex.ending = Ending::Failed;
    ex.failure = http_failure_of(transport_error(CURLE_GOT_NOTHING, nullptr, false));
  }
}

Exchange perform(const HttpClient& client, const RequestSpec& spec, std::stop_token stop) {
  Exchange ex;
  ex.spec = &spec;
  // The library would read the URL only up to the first null byte and request a different address.
  if (spec.url.find('\0') != std::string_view::npos) {
    ex.ending = Ending::Failed;
    ex.failure = http_failure_of(transport_error(CURLE_URL_MALFORMAT, nullptr, false));
    return ex;
  }
  auto transfer = client.acquire();
  if (!transfer) {
    ex.ending = Ending::Failed;
    ex.failure = http_failure_of(transport_error(CURLE_OUT_OF_MEMORY, nullptr, false));
    return ex;
  }
  ex.easy = transfer->easy;
  char detail[CURL_ERROR_SIZE] = {};
  const std::string url(spec.url);
  curl_slist* headers = set_up(transfer->easy, client, spec, url, ex, detail);
  const RunResult result = run(transfer->multi, transfer->easy, stop);
  // The handle points to this list during the transfer, so it is freed only now; release then
  // clears the pointer.
  curl_slist_free_all(headers);
  client.release(*transfer);
  classify(ex, result, detail);
  return ex;
}

// The failure an exchange ended with, or none when it got as far as the server's answer.
std::optional<HttpFailure> ending_failure(Exchange& ex, std::uint64_t cap) {
  switch (ex.ending) {
    case Ending::Failed:
      return std::move(ex.failure);
    case Ending::TooLarge:
      return too_large_failure(cap);
    case Ending::AtHead:
    case Ending::Complete:
      break;
  }
  return std::nullopt;
}

bool has_control_byte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    // Where char is signed, a byte such as 0xC3 is negative and would compare below 0x20; the cast
    // keeps UTF-8 text from being refused.
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

}  // namespace

// A 404 gives an empty optional, while a 2xx answer without content gives an empty string, so
// callers can tell missing from empty.
tl::expected<std::optional<std::string>, HttpFailure> http_get(const SharedHttpClient& client,
                                                               std::string_view url,
                                                               std::uint64_t cap,
                                                               std::stop_token stop) {
  if (!client) return tl::unexpected(other_failure(client.error()));
  RequestSpec spec;
  spec.url = url;
  spec.cap = cap;
  Exchange ex = perform(**client, spec, std::move(stop));
  if (auto failure = ending_failure(ex, cap)) return tl::unexpected(std::move(*failure));
  if (ex.status == 404) return std::optional<std::string>();
  if (ex.status < 200 || ex.status > 299) return tl::unexpected(status_failure(ex.status));
  return std::optional<std::string>(std::move(ex.body));
}

// Unlike http_get, hands statuses outside 2xx back as answers. Their body is empty because the
// transfer stopped at the head.
tl::expected<ApiAnswer, HttpFailure> api_request(const SharedHttpClient& client,
                                                 const ApiRequest& request,
                                                 std::stop_token stop) {
  if (!client) return tl::unexpected(other_failure(client.error()));
  RequestSpec spec;
  spec.url = request.url;
  spec.method = request.method;
  spec.cap = request.cap;
  if (request.key) {
    const std::string value = fmt::format("Bearer {}", *request.key);
    // A line break in the key would end the header early and begin another, so such a request is
    // not sent.
    if (has_control_byte(value)) return tl::unexpected(other_failure("bad key"));
    spec.headers.push_back("Authorization: " + value);
  }
  if (request.body) {
    spec.headers.emplace_back("Content-Type: application/json");
    spec.body = &*request.body;
  }
  Exchange ex = perform(**client, spec, std::move(stop));
  if (auto failure = ending_failure(ex, request.cap)) return tl::unexpected(std::move(*failure));
  if (ex.status < 200 || ex.status > 299) return ApiAnswer{ex.status, {}};
  return ApiAnswer{ex.status, std::move(ex.body)};
}

// Sends a GET and breaks it off after the head. Only Failed needs a test, because BodyPolicy::None
// stops before the size check. It takes the client itself, so the caller must first have made sure
// that one was built.
tl::expected<HttpHead, HttpFailure> http_head_of(const HttpClient& client,
                                                        std::string_view url,
                                                        std::stop_token stop) {
  RequestSpec spec;
  spec.url = url;
  spec.policy = BodyPolicy::None;
  Exchange ex = perform(client, spec, std::move(stop));
  if (ex.ending == Ending::Failed) return tl::unexpected(std::move(ex.failure));
  return HttpHead{ex.status, std::move(ex.date)};
}

// Writes from the descriptor's current position and leaves it open. A failure midway leaves the
// bytes written so far in the file, whereas an answer outside 2xx writes none.
tl::expected<std::uint64_t, HttpFailure> http_download(const SharedHttpClient& client, std::string_view url, int fd,
                                                      std::uint64_t cap, std::chrono::milliseconds total_timeout,
                                                      std::stop_token stop) {
  if (!client) return tl::unexpected(other_failure(client.error()));
  RequestSpec spec;
  spec.url = url;
  spec.cap = cap;
  spec.sink_fd = fd;
  spec.total_timeout = total_timeout;
  Exchange ex = perform(**client, spec, std::move(stop));
  // Comes before ending_failure, which takes AtHead for no failure and would let a cut-off file
  // pass as complete.
  if (ex.sink_errno) return tl::unexpected(other_failure(fmt::format("cannot write the download: {}", std::strerror(*ex.sink_errno))));
  if (auto failure = ending_failure(ex, cap)) return tl::unexpected(std::move(*failure));
  if (ex.status < 200 || ex.status > 299) return tl::unexpected(status_failure(ex.status));
  return ex.received;
}

}  // namespace kelo
