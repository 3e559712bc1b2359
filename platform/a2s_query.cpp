/*
 * Sends game server queries over UDP and waits for the answers under one absolute deadline, which
 * the three public functions fix before anything else and hand down to each step. `connect` turns
 * the host into a connected socket, `receive` sends a request and repeats it until a fitting
 * answer arrives, `exchange` adds the challenge step on top, and `request_info` reads the result.
 * The kind of an Error steers the retries: TimedOut may be tried again while time is left, Other
 * goes straight back to the caller.
 */
#include "platform/a2s_query.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/io_error.hpp"

namespace kelo {

namespace a2s {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view deadline_text = "A2S deadline";
constexpr std::size_t receive_buffer = 65535;

Error system_error(int err) {
  const auto kind = (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT) ? ErrorKind::TimedOut
                                                                              : ErrorKind::Other;
  return Error{kind, io_error_from_errno(err).text};
}

Error other(std::string_view text) { return Error{ErrorKind::Other, std::string(text)}; }

using Address = SocketAddress;

// `inet_pton` takes numeric addresses only, so nothing here asks a name server. Text it refuses,
// such as "fe80::1%eth0" with its zone, comes back as nothing and `connect` passes it to the
// resolver.
std::optional<Address> address_literal(const std::string& host, std::uint16_t port) {
  Address a;
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&a.storage, &v4, sizeof v4);
    a.length = sizeof v4;
    return a;
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&a.storage, &v6, sizeof v6);
    a.length = sizeof v6;
    return a;
  }
  return std::nullopt;
}

// The one message of a resolver thread. The thread and the waiting query share it; whichever
// lets go last frees it, so a lookup that outlives its query writes into live memory.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done_cv;
  // Guarded by `mutex`; set together with `answer`, which is read only once this is true.
  bool done = false;
  Result<Address> answer = tl::make_unexpected(Error{});
};

// The resolver call takes no time limit, so it runs on a detached thread and only the wait is
// bounded. After a time-out the thread goes on until the resolver returns.
Result<Address> resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                        const Resolver& resolver) {
  auto lookup = std::make_shared<Lookup>();
  try {
    // Captured by value, because the caller's strings and resolver may be gone while the detached
    // thread still uses them.
    std::thread([lookup, host, port, resolver] {
      auto answer = resolver(host, port);
      {
        std::lock_guard lock(lookup->mutex);
        lookup->answer = std::move(answer);
        lookup->done = true;
      }
      lookup->done_cv.notify_one();
    }).detach();
  } catch (const std::system_error& e) {
    return tl::make_unexpected(other(e.what()));
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done_cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
    return tl::make_unexpected(Error{ErrorKind::TimedOut, "DNS deadline"});
  }
  return lookup->answer;
}

Result<Clock::time_point> send_request(const Socket& socket, std::string_view request) {
  while (true) {
    const auto sent = ::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL);
    if (sent >= 0) return Clock::now();
    if (errno != EINTR) return tl::make_unexpected(system_error(errno));
  }
}

// Splits into whole seconds and the rest: 1.6 s gives 1 and 600000000. The duration must not be
// negative, since `ppoll` refuses that; `receive` calls this only while time is left.
timespec to_timespec(Clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

Result<SocketAddress> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const auto service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  // Stays in place when the name has no address, and also when the list is empty or its first
  // address is too large.
  Result<Address> answer = tl::make_unexpected(other("host not resolved"));
  if (rc == EAI_SYSTEM) {
    answer = tl::make_unexpected(system_error(errno));
  } else if (rc == EAI_NONAME || rc == EAI_NODATA) {
    // The resolver's way of saying that the name has no address.
  } else if (rc != 0) {
    answer = tl::make_unexpected(other(::gai_strerror(rc)));
  } else if (list != nullptr && list->ai_addrlen <= sizeof(sockaddr_storage)) {
    Address a;
    std::memcpy(&a.storage, list->ai_addr, list->ai_addrlen);
    a.length = list->ai_addrlen;
    answer = a;
  }
  if (list != nullptr) ::freeaddrinfo(list);
  return answer;
}

// Closes the descriptor held so far before taking over the other; the -1 left behind keeps it from
// being closed twice.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Socket> connect(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                       const Resolver& resolver) {
  Address address;
  if (auto literal = address_literal(host, port)) {
    address = *literal;
  } else {
    auto resolved = resolve(host, port, deadline, resolver);
    if (!resolved) return tl::make_unexpected(resolved.error());
    address = *resolved;
  }

  const int family = address.storage.ss_family;
  // From here on the Socket owns the descriptor, so each early return below closes it.
  Socket socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return tl::make_unexpected(system_error(errno));

  // Port 0 in the zeroed address lets the system choose a free local port.
  Address any;
  if (family == AF_INET6) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_any;
    std::memcpy(&any.storage, &v6, sizeof v6);
    any.length = sizeof v6;
  } else {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    std::memcpy(&any.storage, &v4, sizeof v4);
    any.length = sizeof v4;
  }
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any.storage), any.length) != 0) {
    return tl::make_unexpected(system_error(errno));
  }
  // On a UDP socket this sends nothing: it fixes the peer, so success does not show that a server
  // is there.
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    return tl::make_unexpected(system_error(errno));
  }
  return socket;
}

Result<Received> receive(const Socket& socket, std::string_view request, std::string_view types,
                         Clock::time_point deadline) {
  auto sent = send_request(socket, request);
  if (!sent) return tl::make_unexpected(sent.error());
  std::string buffer(receive_buffer, '\0');

  while (true) {
    // Each send opens a window of at most 0.8 s. With 3 s left and no answer, sends go out at 0,
    // 0.8, 1.6 and 2.4 s, and the last window is cut to 0.6 s.
    const auto wait_deadline = std::min(deadline, *sent + resend_every);
    Reassembly reassembly;
    Error failure{ErrorKind::TimedOut, std::string(deadline_text)};
    while (true) {
      const auto now = Clock::now();
      if (now >= wait_deadline) break;
      pollfd pfd{socket.fd(), POLLIN, 0};
      const auto left = to_timespec(wait_deadline - now);
      const int ready = ::ppoll(&pfd, 1, &left, nullptr);
      if (ready < 0) {
        if (errno == EINTR) continue;
        failure = system_error(errno);
        break;
      }
      if (ready == 0) continue;
      // Must not block: a datagram reported as ready can be gone by now, and a blocking read would
      // wait past the deadline.
      const auto got = ::recv(socket.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      const auto arrived = Clock::now();
      if (got < 0) {
        // A readiness that vanished is no reason to resend early.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        // A closed port can show up here as ECONNREFUSED, reported by the connected socket, which
        // ends the query without waiting for the deadline.
        failure = system_error(errno);
        break;
      }
      auto fed = feed(reassembly, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      if (fed.kind == Fed::Kind::Pending) continue;
      if (fed.kind == Fed::Kind::ShortSplit) return tl::make_unexpected(other(short_split));
      if (accepted(fed.payload, types)) return Received{std::move(fed.payload), arrived - *sent};
      // A complete answer of another type, such as a late challenge, is dropped and the same
      // window goes on.
      reassembly = Reassembly{};
    }
    if (failure.kind != ErrorKind::TimedOut) return tl::make_unexpected(failure);
    if (Clock::now() >= deadline) return tl::make_unexpected(Error{ErrorKind::TimedOut, std::string(deadline_text)});
    sent = send_request(socket, request);
    if (!sent) return tl::make_unexpected(sent.error());
  }
}

Result<Received> exchange(const Socket& socket, std::string_view payload, bool placeholder, char type,
                          Clock::time_point deadline) {
  // A server may answer at once or ask for a challenge first, so the first request accepts both
  // types.
  const std::string first_types{type, challenge_type};
  const std::string answer_type{type};
  while (true) {
    auto first = receive(socket, first_request(payload, placeholder), first_types, deadline);
    if (!first) return first;
    const auto challenge = challenge_of(first->payload);
    if (!challenge) return first;
    // Its deadline is set before the send, so this request goes out once: if the challenge came at
    // 0.1 s, the wait ends at 0.9 s and the loop begins again with a new first request.
    auto second = receive(socket, challenged_request(payload, *challenge), answer_type,
                          std::min(deadline, Clock::now() + resend_every));
    if (second || second.error().kind != ErrorKind::TimedOut) return second;
    if (Clock::now() >= deadline) return second;
    // The challenged request went unanswered: ask for a new challenge.
  }
}

Result<ServerInfo> request_info(const Socket& socket, Clock::time_point deadline) {
  auto answer = exchange(socket, info_payload, false, info_type, deadline);
  if (!answer) return tl::make_unexpected(answer.error());
  auto info = parse_info(answer->payload);
  if (!info) return tl::make_unexpected(other(info.error()));
  // Time from the last request to its answer, without the challenge step before it, cut to whole
  // milliseconds: 41.9 ms gives 41.
  info->ping_ms = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(answer->elapsed).count());
  return *info;
}

}  // namespace a2s

tl::expected<ServerInfo, std::string> query_info(const std::string& host, std::uint16_t port) {
  const auto deadline = a2s::Clock::now() + a2s::info_deadline;
  auto socket = a2s::connect(host, port, deadline);
  if (!socket) return tl::make_unexpected(socket.error().text);
  auto info = a2s::request_info(*socket, deadline);
  if (!info) return tl::make_unexpected(info.error().text);
  return *info;
}

ProbeResult probe_alive(const std::string& host, std::uint16_t port) {
  const auto deadline = a2s::Clock::now() + a2s::probe_deadline;
  auto socket = a2s::connect(host, port, deadline);
  if (!socket) return {};
  auto info = a2s::request_info(*socket, deadline);
  if (!info) return {};
  return ProbeResult{true, info->ping_ms};
}

tl::expected<InfoAndMods, std::string> query_info_and_mods(const std::string& host, std::uint16_t port) {
  const auto deadline = a2s::Clock::now() + a2s::info_deadline;
  auto socket = a2s::connect(host, port, deadline);
  if (!socket) return tl::make_unexpected(socket.error().text);
  auto info = a2s::request_info(*socket, deadline);
  if (!info) return tl::make_unexpected(info.error().text);
  // The rules get only the time that the info left over: after 1 s for the info, 2 s remain. A
  // failure here loses the info too.
  auto rules = a2s::exchange(*socket, a2s::rules_payload, true, a2s::rules_type, deadline);
  if (!rules) return tl::make_unexpected(rules.error().text);
  auto mods = a2s::parse_rules(rules->payload);
  if (!mods) return tl::make_unexpected(mods.error());
  return InfoAndMods{std::move(*info), std::move(mods->mods), mods->incomplete};
}

}  // namespace kelo
