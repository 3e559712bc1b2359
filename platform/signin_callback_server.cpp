#include "platform/signin_callback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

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
constexpr std::size_t max_handler_threads = 16;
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

namespace {

// Reads the request head on `connection` and judges it: the query of a callback to hand on, or
// nothing once every other request has had its error answer.
std::optional<std::string> read_callback_query(const SocketFd& connection, std::uint16_t port) {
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
  return std::move(head.query);
}

// The threads that read the wait's connections, owned by the wait. A finished one is joined at
// the next accept; when the wait returns, every connection still being read is shut down, so that
// its thread ends at once, and all are joined.
class ConnectionReaders {
 public:
  ConnectionReaders() = default;
  ConnectionReaders(const ConnectionReaders&) = delete;
  ConnectionReaders& operator=(const ConnectionReaders&) = delete;
  ~ConnectionReaders() { end_all(); }

  // The readers still running.
  std::size_t running() {
    std::erase_if(readers_, [](Reader& r) {
      if (!r.done->load()) return false;
      r.thread.join();
      return true;
    });
    return readers_.size();
  }

  // Reads `connection` on a thread of its own and sends a callback to `channel`. Throws
  // std::system_error when no thread can be started.
  void start(SocketFd connection, std::uint16_t port, std::shared_ptr<ResultChannel> channel) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([connection = std::move(connection), port, channel, shared = shared_, done]() mutable {
      const int fd = connection.get();
      bool ending = false;
      {
        std::lock_guard lock(shared->mutex);
        ending = shared->ending;
        if (!ending) shared->reading.insert(fd);
      }
      std::optional<std::string> query;
      if (!ending) {
        query = read_callback_query(connection, port);
        // Still open here, so the number cannot belong to another file while it is listed.
        std::lock_guard lock(shared->mutex);
        shared->reading.erase(fd);
      }
      if (query) channel->send(CallbackRequest{std::move(*query), std::move(connection)});
      done->store(true);
    });
    readers_.push_back(Reader{std::move(thread), std::move(done)});
  }

  void end_all() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->ending = true;
      for (const int fd : shared_->reading) ::shutdown(fd, SHUT_RDWR);
    }
    for (Reader& r : readers_) r.thread.join();
    readers_.clear();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::set<int> reading;  // connections whose head is being read
    bool ending = false;
  };
  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::vector<Reader> readers_;
};

}  // namespace

std::optional<CallbackRequest> handle_callback_request(SocketFd connection, std::uint16_t port) {
  auto query = read_callback_query(connection, port);
  if (!query) return std::nullopt;
  return CallbackRequest{std::move(*query), std::move(connection)};
}

tl::expected<std::optional<CallbackRequest>, std::string> callback_server_thread(
    CallbackListener listener, Clock::time_point deadline, std::shared_ptr<std::atomic<bool>> stopped,
    std::string expected_state) {
  auto channel = std::make_shared<ResultChannel>();
  const std::uint16_t port = listener.port;
  // Whatever ends the wait, late callbacks are dropped with their connections; the readers are
  // ended and joined first, so none sends after the channel closed.
  struct CloseOnExit {
    ResultChannel& channel;
    ~CloseOnExit() { channel.close(); }
  } close_on_exit{*channel};
  ConnectionReaders readers;

  if (stopped->load()) return std::nullopt;
  for (;;) {
    if (Clock::now() >= deadline) return std::nullopt;

    for (CallbackRequest& request : channel->take_all()) {
      if (callback_state_matches(request.query, expected_state)) return std::move(request);
      // A stale tab of an earlier attempt must not end this one.
      answer_error(request.connection, status_bad_request);
    }

    if (readers.running() >= max_handler_threads) {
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
        try {
          readers.start(std::move(connection), port, channel);
        } catch (const std::system_error& e) {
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
