// A loopback HTTPS server for tests. It listens on 127.0.0.1 on a free port with a certificate
// from a throwaway CA made when it starts; the client under test trusts that CA through its
// `ca_file` option. Answers are scripted per path; every request is logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/loopback_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo::testing {

struct FixtureAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given, in order
  std::chrono::milliseconds delay{0};  // wait before answering
  bool silent = false;                 // read the request, then never answer
  bool declare_length = true;          // false: no Content-Length; the body ends at the close

  static FixtureAnswer text(int status, std::string body);
  static FixtureAnswer redirect(int status, std::string location);
  // `bytes` bytes of body, with or without a Content-Length that tells the size.
  static FixtureAnswer sized(std::uint64_t bytes, bool declare_length = true);
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

class HttpsFixture {
 public:
  // `extra_names`: host names its certificate is valid for besides 127.0.0.1 and localhost, for
  // clients that reach it under an outside host's name.
  explicit HttpsFixture(const std::vector<std::string>& extra_names = {});
  ~HttpsFixture();
  HttpsFixture(const HttpsFixture&) = delete;
  HttpsFixture& operator=(const HttpsFixture&) = delete;

  // The answer for one request target ("/catalog.json"); other targets get 404.
  void on(const std::string& target, FixtureAnswer answer);
  // While on, connections are accepted but the TLS handshake never starts.
  void stall_handshakes(bool on);

  std::uint16_t port() const { return server_->port(); }
  // "https://127.0.0.1:{port}{target}".
  std::string url(std::string_view target) const;
  // PEM file of the CA that signed the server's certificate.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  std::vector<RecordedRequest> requests() const;
  std::size_t connection_count() const;
  // The most requests that were being answered at the same time.
  std::size_t max_in_flight() const;

 private:
  struct Tls;
  void serve(int fd);

  TempDir dir_;
  std::filesystem::path ca_file_;
  std::unique_ptr<Tls> tls_;

  mutable std::mutex mutex_;
  bool stall_ = false;
  std::map<std::string, FixtureAnswer> answers_;
  std::vector<RecordedRequest> requests_;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
  // Last, so that it stops (and joins the handlers that use the members above) first.
  std::unique_ptr<LoopbackServer> server_;
};

// A loopback forward proxy that speaks only CONNECT: it opens the tunnel to the named port on
// 127.0.0.1 (whatever host was asked for) and relays bytes both ways. Every CONNECT target is
// logged.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:{port}".
  std::string url() const;
  std::vector<std::string> targets() const;

 private:
  void tunnel(int fd);

  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::unique_ptr<LoopbackServer> server_;  // last: stops first
};

}  // namespace kelo::testing
