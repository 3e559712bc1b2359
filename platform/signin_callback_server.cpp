#include "platform/signin_callback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/callback_request.hpp"
#include "core/signin_page.hpp"
#include "core/site_signin.hpp"
#include "core/text.hpp"
#include "platform/io_error.hpp"

namespace kelo {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int max_binds = 8;
constexpr std::uint16_t lowest_port = 1024;
constexpr int max_handler_threads = 16;
constexpr auto idle_pause = 100ms;
constexpr auto head_time_limit = 5s;
constexpr auto read_timeout = 250ms;
constexpr auto write_timeout = 5s;

std::string errno_text(int err) { return io_error_from_errno(err).text; }

timeval to_timeval(std::chrono::microseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(d.count() % 1'000'000);
  return tv;
}

// Handler threads hand their callbacks to the wait loop through this. Once the wait has ended
// nobody reads it any more: late callbacks are dropped, which closes their connections.
struct ResultChannel {
  std::mutex mutex;
  std::deque<CallbackRequest> queue;
  bool closed = false;

  void send(CallbackRequest request) {
    std::lock_guard lock(mutex);
    if (!closed) queue.push_back(std::move(request));
  }
  std::deque<CallbackRequest> take_all() {
    std::lock_guard lock(mutex);
    return std::exchange(queue, {});
  }
  void close() {
    std::deque<CallbackRequest> dropped;
    std::lock_guard lock(mutex);
    closed = true;
    dropped.swap(queue);
  }
};

bool write_all(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void answer_error(const SocketFd& connection, std::string_view status) {
  // The peer may be gone already; the connection is closed either way.
  (void)write_http_status(connection.get(), status, {}, error_answer_policy);
}

}  // namespace

SocketFd& SocketFd::operator=(SocketFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SocketFd::~SocketFd() { close(); }

void SocketFd::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

tl::expected<CallbackListener, std::string> bind_callback_listener() {
  for (int attempt = 0; attempt < max_binds; ++attempt) {
    SocketFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return tl::unexpected(errno_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0) {
      return tl::unexpected(errno_text(errno));
    }
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return tl::unexpected(errno_text(errno));
    }
    const std::uint16_t port = ntohs(address.sin_port);
    if (port < lowest_port) continue;
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      return tl::unexpected(errno_text(errno));
    }
    return CallbackListener{std::move(socket), port};
  }
  return tl::unexpected(std::string("no port at or above 1024"));
}

std::optional<CallbackRequest> handle_callback_request(SocketFd connection, std::uint16_t port) {
  const int fd = connection.get();
  const timeval rcv = to_timeval(read_timeout);
  const timeval snd = to_timeval(write_timeout);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) != 0) {
    return std::nullopt;
  }

  const auto start = Clock::now();
  std::string received;
  char chunk[callback_read_chunk];
  while (!callback_head_complete(received)) {
    if (Clock::now() - start >= head_time_limit) return std::nullopt;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    received.append(chunk, static_cast<std::size_t>(n));
    if (received.size() > callback_head_limit) return std::nullopt;
  }
  if (!text::is_valid_utf8(received)) return std::nullopt;

  auto head = judge_callback_head(received, port);
  if (head.verdict != CallbackHeadVerdict::Forward) {
    answer_error(connection, callback_error_status(head.verdict));
    return std::nullopt;
  }
  return CallbackRequest{std::move(head.query), std::move(connection)};
}

tl::expected<std::optional<CallbackRequest>, std::string> callback_server_thread(
    CallbackListener listener, Clock::time_point deadline, std::shared_ptr<std::atomic<bool>> stopped,
    std::string expected_state) {
  auto channel = std::make_shared<ResultChannel>();
  auto in_flight = std::make_shared<std::atomic<int>>(0);
  const std::uint16_t port = listener.port;
  // Whatever ends the wait, late callbacks are dropped with their connections.
  struct CloseOnExit {
    ResultChannel& channel;
    ~CloseOnExit() { channel.close(); }
  } close_on_exit{*channel};

  if (stopped->load()) return std::nullopt;
  for (;;) {
    if (Clock::now() >= deadline) return std::nullopt;

    for (CallbackRequest& request : channel->take_all()) {
      if (callback_state_matches(request.query, expected_state)) return std::move(request);
      // A stale tab of an earlier attempt must not end this one.
      answer_error(request.connection, status_bad_request);
    }

    if (in_flight->load() >= max_handler_threads) {
      std::this_thread::sleep_for(idle_pause);
    } else {
      SocketFd connection(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
          std::this_thread::sleep_for(idle_pause);
        } else if (err != EINTR && err != ECONNABORTED) {
          return tl::unexpected(errno_text(err));
        }
      } else {
        in_flight->fetch_add(1);
        try {
          std::thread([connection = std::move(connection), port, channel, in_flight]() mutable {
            if (auto request = handle_callback_request(std::move(connection), port)) {
              channel->send(std::move(*request));
            }
            in_flight->fetch_sub(1);
          }).detach();
        } catch (const std::system_error& e) {
          in_flight->fetch_sub(1);
          return tl::unexpected(fmt::format("a thread could not be started: {}", e.what()));
        }
      }
    }

    if (stopped->load()) return std::nullopt;
  }
}

std::optional<std::string> write_http_status(int connection, std::string_view status, std::string_view body,
                                             std::string_view policy) {
  int err = 0;
  if (!write_all(connection, http_answer_head(status, body.size(), policy), err)) return errno_text(err);
  if (!write_all(connection, body, err)) return errno_text(err);
  return std::nullopt;
}

void answer_callback(CallbackRequest request, bool success, Language language) {
  (void)write_http_status(request.connection.get(), status_ok, result_page_html(success, language),
                          result_page_csp());
  request.connection.close();
}

}  // namespace kelo
