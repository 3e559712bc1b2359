// The one-off HTTP/1.x server on 127.0.0.1 that the browser comes back to at the end of a site
// sign-in. One exists per attempt, only while it waits. Every request is read and checked on a
// plain thread of its own (at most 16 at once); requests that are not the callback of this
// attempt get an error status, and the one that is goes to the sign-in flow with its connection
// still open, so the flow can answer it with the result page once it knows the outcome.
//
// Everything here blocks: callers run it on the blocking pool, never on the async threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "core/language.hpp"

namespace kelo {

// An owned socket, closed when dropped.
class SocketFd {
 public:
  SocketFd() = default;
  explicit SocketFd(int fd) : fd_(fd) {}
  SocketFd(SocketFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SocketFd& operator=(SocketFd&& other) noexcept;
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  ~SocketFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

// The listening socket on 127.0.0.1, non-blocking, with its port (at least 1024).
struct CallbackListener {
  SocketFd socket;
  std::uint16_t port = 0;
};

// An accepted callback: its query (empty when the target had none) and its open connection.
struct CallbackRequest {
  std::string query;
  SocketFd connection;
};

// Binds a listener to 127.0.0.1 on a port the system chooses, binding again (at most 8 binds
// in all) while the port is below 1024: "no port at or above 1024" after that. Any other
// failure is returned at once.
tl::expected<CallbackListener, std::string> bind_callback_listener();

// Waits for the callback carrying `expected_state`, accepting and checking connections until
// then. Nothing when the deadline passes or `stopped` is set (noticed within about 100 ms); an
// unexpected accept failure as its text. Callbacks with another state are answered "400 Bad
// Request" and the wait goes on. The listener is closed when this returns.
tl::expected<std::optional<CallbackRequest>, std::string> callback_server_thread(
    CallbackListener listener, std::chrono::steady_clock::time_point deadline,
    std::shared_ptr<std::atomic<bool>> stopped, std::string expected_state);

// Reads and checks one request (head within 5 s and 8,192 bytes, UTF-8) on the calling thread.
// The callback comes back with its connection; every other request is answered with its error
// status or, when unreadable, dropped without a word, and nothing comes back.
std::optional<CallbackRequest> handle_callback_request(SocketFd connection, std::uint16_t port);

// Writes the answer head (status, length, policy and the fixed lines), then the body, each with
// one complete write. The first write failure's text.
std::optional<std::string> write_http_status(int connection, std::string_view status, std::string_view body,
                                             std::string_view policy);

// Answers the callback with "200 OK" and the result page in the language, then closes it. A
// browser that went away meanwhile is no failure of the sign-in.
void answer_callback(CallbackRequest request, bool success, Language language);

}  // namespace kelo
