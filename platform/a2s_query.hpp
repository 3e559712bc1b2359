// Asking a game server for its live state and mod list over UDP. Each query uses one socket of
// its own, connected to the server so that only that peer's datagrams are read, and is bounded
// by one overall deadline; a silent server costs one resend every 0.8 s until then. Nothing is
// cached and no state outlives a call. Every operation blocks its thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <tl/expected.hpp>

#include "core/a2s.hpp"

namespace kelo {

// Deadline 3 s, name resolution included. The error is a text such as "A2S deadline".
tl::expected<ServerInfo, std::string> query_info(const std::string& host, std::uint16_t port);

struct ProbeResult {
  bool alive = false;
  std::uint32_t ping_ms = 0;  // meaningful only when alive
  friend bool operator==(const ProbeResult&, const ProbeResult&) = default;
};

// Whether the server gives a valid info answer within 1.6 s; every failure is "not alive".
ProbeResult probe_alive(const std::string& host, std::uint16_t port);

// The info and then the rules on the same socket, under one 3 s deadline. The info's round-trip
// time is that of the info exchange.
tl::expected<InfoAndMods, std::string> query_info_and_mods(const std::string& host, std::uint16_t port);

namespace a2s {

using Clock = std::chrono::steady_clock;

inline constexpr auto info_deadline = std::chrono::milliseconds(3000);
inline constexpr auto probe_deadline = std::chrono::milliseconds(1600);
inline constexpr auto resend_every = std::chrono::milliseconds(800);

// A time-out leads to a resend inside an exchange; any other failure ends the query.
enum class ErrorKind { TimedOut, Other };

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = tl::expected<T, Error>;

// An open UDP socket, closed when the object goes away.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The system resolver's first address for the name, or its error; "host not resolved" when it
// knows no address.
Result<SocketAddress> system_resolve(const std::string& host, std::uint16_t port);

using Resolver = std::function<Result<SocketAddress>(const std::string& host, std::uint16_t port)>;

// A socket connected to the server. An address literal is used as it is; a name is resolved on
// a thread of its own, which is abandoned (and its answer dropped) when the deadline comes
// first: "DNS deadline".
Result<Socket> connect(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                       const Resolver& resolve = system_resolve);

struct Received {
  std::string payload;
  std::chrono::nanoseconds elapsed{};  // since the last send of the request
};

// Sends `request` and waits for an answer whose first byte is one of `types`, resending every
// 0.8 s; "A2S deadline" once `deadline` has passed.
Result<Received> receive(const Socket& socket, std::string_view request, std::string_view types,
                         Clock::time_point deadline);

// One request and its answer, with the challenge step. With `placeholder` the first send
// carries FF FF FF FF after the payload.
Result<Received> exchange(const Socket& socket, std::string_view payload, bool placeholder, char type,
                          Clock::time_point deadline);

// The info exchange and its reading; the round-trip time comes from the exchange.
Result<ServerInfo> request_info(const Socket& socket, Clock::time_point deadline);

}  // namespace a2s

}  // namespace kelo
