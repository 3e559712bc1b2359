/*
 * Serves scripted answers over HTTPS on loopback, under a certificate authority made for each
 * fixture, and provides a CONNECT proxy that tunnels to loopback ports. A LoopbackServer hands
 * each connection to serve or tunnel. Tests set answers with on and read back the recorded
 * requests; this shared state is guarded by mutex_, because connections are handled while the test
 * runs. Both destructors must end the server before the state its handlers use.
 */
#include "tests/support/https_fixture.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelo::testing {

namespace {

std::string lower(std::string_view s) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 127
  // can have.
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("https fixture: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The context names issuer and subject because the key identifier values are computed from those
  // certificates.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) fail("extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is freed here.
  X509_EXTENSION_free(ext);
}

// Without an issuer the result is a self-signed authority; with one it is a server certificate
// signed by issuer_key. The public key has to be set before the extensions, since the key
// identifier is hashed from it, and signing comes last because it covers everything else. The
// caller owns the result.
X509* make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                       long serial, const std::vector<std::string>& extra_names = {}) {
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so a slightly slow clock still accepts it, until seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's "keyid:always" copies this identifier from the authority and fails
    // if it is absent.
    add_extension(cert, cert, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    // Clients match the host of the URL against these names. Extra names are added as DNS entries,
    // so "a.test" yields ",DNS:a.test".
    std::string names = "IP:127.0.0.1,DNS:localhost";
    for (const auto& n : extra_names) names += ",DNS:" + n;
    add_extension(cert, signer, NID_subject_alt_name, names.c_str());
    add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  if (X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) fail("sign");
  return cert;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

FixtureAnswer FixtureAnswer::text(int status, std::string body) {
  FixtureAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

FixtureAnswer FixtureAnswer::redirect(int status, std::string location) {
  FixtureAnswer a;
  a.status = status;
  a.body = "moved";
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

FixtureAnswer FixtureAnswer::sized(std::uint64_t bytes, bool declare_length) {
  FixtureAnswer a;
  a.body.assign(bytes, 'x');
  // With false, serve sends no Content-Length and marks the end of the body by closing the
  // connection.
  a.declare_length = declare_length;
  return a;
}

// Names compare without regard to case, and the first of several equal headers wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [n, v] : headers) {
    if (lower(n) == wanted) return v;
  }
  return std::nullopt;
}

struct HttpsFixture::Tls {
  SSL_CTX* ctx = nullptr;
  // SSL_CTX_free ignores null, so this also holds when the constructor throws before the context
  // exists.
  ~Tls() { SSL_CTX_free(ctx); }
};

HttpsFixture::HttpsFixture(const std::vector<std::string>& extra_names) : tls_(std::make_unique<Tls>()) {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* server_key = EVP_EC_gen("P-256");
  if (ca_key == nullptr || server_key == nullptr) fail("key");
  X509* ca = make_certificate(ca_key, "KELO test CA", nullptr, nullptr, 1);
  X509* server = make_certificate(server_key, "127.0.0.1", ca, ca_key, 2, extra_names);

  // Clients need this file to trust the server; only the certificate is written, and the
  // authority's key stays in memory.
  ca_file_ = dir_ / "ca.pem";
  {
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    if (f == nullptr) fail("ca file");
    PEM_write_X509(f, ca);
    std::fclose(f);
  }
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (tls_->ctx == nullptr || SSL_CTX_use_certificate(tls_->ctx, server) != 1 ||
      SSL_CTX_use_PrivateKey(tls_->ctx, server_key) != 1) {
    fail("tls context");
  }
  // The context keeps its own references to the certificate and key, so the local ones can go.
  X509_free(server);
  X509_free(ca);
  EVP_PKEY_free(server_key);
  EVP_PKEY_free(ca_key);

  // Started last, because a connection may arrive at once and serve needs the finished context.
  server_ = std::make_unique<LoopbackServer>(64, [this](int fd) { serve(fd); });
}

HttpsFixture::~HttpsFixture() {
  // The connection workers read `server_` until the server's destructor has joined them, so the
  // server is destroyed while the pointer still holds it, and only then let go of.
  if (server_) {
    // Runs the deleter by hand; the release that follows empties the pointer, so that the member's
    // own destructor does not delete the server again.
    server_.get_deleter()(server_.get());
    (void)server_.release();
  }
}

// The target must match exactly, query included; a target without an entry gets a 404. A new
// answer replaces the old one and also applies to later requests on connections already open.
void HttpsFixture::on(const std::string& target, FixtureAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[target] = std::move(answer);
}

void HttpsFixture::stall_handshakes(bool on) {
  std::lock_guard lock(mutex_);
  stall_ = on;
}

std::string HttpsFixture::url(std::string_view target) const {
  return "https://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

std::size_t HttpsFixture::max_in_flight() const {
  std::lock_guard lock(mutex_);
  return max_in_flight_;
}

std::vector<RecordedRequest> HttpsFixture::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpsFixture::connection_count() const { return server_->connection_count(); }

void HttpsFixture::serve(int fd) {
  bool stall = false;
  {
    // Read once per connection, so switching it does not affect connections that are already past
    // this point.
    std::lock_guard lock(mutex_);
    stall = stall_;
  }
  if (stall) {
    server_->wait_stopping(std::chrono::hours(1));
    return;  // the descriptor is closed with the others at the end
  }
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  // Outlives each request, since one read may bring a head together with its body or the start of
  // the next request.
  std::string buffer;
  char chunk[16384];
  const auto read_more = [&]() {
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  bool open = true;
  while (open) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more()) {
        open = false;
        break;
      }
    }
    if (!open) break;
    RecordedRequest request;
    const std::string head = buffer.substr(0, head_end);
    // The 4 covers the blank line's two CRLF pairs, leaving the body at the front.
    buffer.erase(0, head_end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target has 6 - 3 - 1 = 2 characters,
    // "/a".
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.find(' ', sp1 + 1);
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(pos, end - pos);
      const auto colon = line.find(':');
      // A line without a colon is skipped.
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers.emplace_back(line.substr(0, colon), value);
      }
      pos = end + 2;
    }
    std::size_t body_length = 0;
    // No Content-Length means no body. With a length of 5 and "helloGET" in the buffer, "hello"
    // becomes the body and "GET" stays for the next round. If the connection ends early, the body
    // is recorded short.
    if (auto cl = request.header("content-length")) body_length = std::stoul(*cl);
    while (buffer.size() < body_length && read_more()) {
    }
    request.body = buffer.substr(0, body_length);
    buffer.erase(0, std::min(body_length, buffer.size()));

    FixtureAnswer answer = FixtureAnswer::text(404, "not found");
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      // Copied under the lock, so the delay and the writing below run without it and other
      // connections are not held up.
      if (auto it = answers_.find(request.target); it != answers_.end()) answer = it->second;
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    }
    // Counted from the request until its answer is written (or the connection ends).
    struct Done {
      HttpsFixture* self;
      ~Done() {
        // Runs at the end of each round and on every break, so the count drops however the request
        // ends.
        std::lock_guard lock(self->mutex_);
        --self->in_flight_;
      }
    } done{this};
    // A true result means the server is stopping, so the connection ends without an answer.
    if (answer.delay.count() > 0 && server_->wait_stopping(answer.delay)) break;
    if (answer.silent) {
      server_->wait_stopping(std::chrono::hours(1));
      break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                      reason_phrase(answer.status) + "\r\n";
    for (const auto& [n, v] : answer.headers) out += n + ": " + v + "\r\n";
    if (answer.declare_length) {
      out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    } else {
      out += "Connection: close\r\n";
      // Without a length the client finds the end of the body only by the close, so no further
      // request can follow on this connection.
      open = false;
    }
    out += "\r\n";
    out += answer.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      // SSL_write takes an int and may accept less than offered, so the body goes out in pieces of
      // at most 65536 bytes and sent advances by what was taken.
      const int n = SSL_write(ssl, out.data() + sent,
                              static_cast<int>(std::min<std::size_t>(out.size() - sent, 65536)));
      if (n <= 0) {
        open = false;
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
  }
  // Sends the TLS closing notice before the socket's sending side is shut, so the client can tell
  // a finished body from a cut one.
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ::shutdown(fd, SHUT_WR);
  // OpenSSL keeps its error queue per thread; leftovers could be mistaken for errors of a later
  // connection on the same thread.
  ERR_clear_error();
}

}  // namespace kelo::testing

namespace kelo::testing {

ConnectProxy::ConnectProxy()
    : server_(std::make_unique<LoopbackServer>(16, [this](int fd) { tunnel(fd); })) {}

// The server goes first, while mutex_ and targets_, which tunnel uses, still exist.
ConnectProxy::~ConnectProxy() { server_.reset(); }

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void ConnectProxy::tunnel(int fd) {
  std::string head;
  char chunk[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  // "CONNECT host:port HTTP/1.1"
  const auto sp1 = head.find(' ');
  const auto sp2 = head.find(' ', sp1 + 1);
  const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the checks below, as method and target, for example "CONNECT a.test:8443",
    // so refused requests are listed too.
    targets_.push_back(head.substr(0, sp1) + " " + target);
  }
  // The last colon is taken, so colons within the host do not matter.
  const auto colon = target.rfind(':');
  if (!head.starts_with("CONNECT ") || colon == std::string::npos) return;
  const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The host name is never resolved: "a.test:8443" leads to port 8443 on loopback, which lets
  // tests use invented names.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
  if (::connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(out);
    return;
  }
  const std::string_view ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (::write(fd, ok.data(), ok.size()) != static_cast<ssize_t>(ok.size())) {
    ::close(out);
    return;
  }
  pollfd fds[2] = {{fd, POLLIN, 0}, {out, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) <= 0) break;
    bool closed = false;
    for (int i = 0; i < 2 && !closed; ++i) {
      // A hang-up or error also leads to a read, which returns any remaining bytes first and then
      // reports the end.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      // 1 - i picks the opposite side. The end of either side, or a short write, closes the whole
      // tunnel.
      if (n <= 0 || ::write(fds[1 - i].fd, chunk, static_cast<std::size_t>(n)) != n) closed = true;
    }
    if (closed) break;
  }
  ::close(out);
}

}  // namespace kelo::testing
