/*
 * Turns each accepted connection into a worker thread that runs the handler; mutex_ guards the
 * stop flag, the counter and the descriptor list. Shutdown keeps one order: flag set and
 * connections shut down, waits woken, acceptor joined, workers joined, and only then descriptors
 * closed.
 */
#include "tests/support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace kelo::testing {

LoopbackServer::LoopbackServer(int backlog, Handler handler) : handler_(std::move(handler)) {
  // A client that gives up mid-answer must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("loopback server: socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, backlog) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("loopback server: listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopping_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor is joined first because it alone adds to workers_ and fds_; after that both can
  // be walked without the lock.
  acceptor_.join();
  for (std::thread& t : workers_) t.join();
  for (int fd : fds_) ::close(fd);
  ::close(listen_fd_);
}

std::size_t LoopbackServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool LoopbackServer::wait_stopping(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

void LoopbackServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // The destructor sets the flag under this same lock, so a connection is either already in fds_
    // and gets shut down there, or it is seen here and closed before a worker exists.
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    ++connections_;
    fds_.push_back(fd);
    workers_.emplace_back([this, fd] { handler_(fd); });
  }
}

}  // namespace kelo::testing
