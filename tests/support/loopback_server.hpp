// The common part of the tests' TCP servers: a listening socket on 127.0.0.1 with a port the
// system chose, one thread that accepts connections and one worker thread per connection that
// runs the server's handler. Destroying it shuts every connection down and joins every thread,
// so handlers must return once their socket fails or `wait_stopping` says so.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelo::testing {

class LoopbackServer {
 public:
  // Runs on a worker thread of its own for each accepted connection; the server closes `fd`
  // once every worker has ended.
  using Handler = std::function<void(int fd)>;

  // Starts listening and accepting at once. Throws std::runtime_error when no socket can be had.
  LoopbackServer(int backlog, Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections accepted so far.
  std::size_t connection_count() const;
  // Waits up to `delay`; true when the server is being destroyed meanwhile.
  bool wait_stopping(std::chrono::milliseconds delay);

 private:
  void accept_loop();

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::size_t connections_ = 0;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace kelo::testing
