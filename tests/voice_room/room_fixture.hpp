// The fake room server (fake_room_server.py) for the life of the object, and a thread running
// an Asio context for the client under test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace kelo::testing {

class FakeRoomServer {
 public:
  explicit FakeRoomServer(const std::string& token, std::vector<std::string> options = {});
  // Another script of this folder with the same reporting (fake_proxy.py).
  FakeRoomServer(const char* script, std::vector<std::string> args);
  ~FakeRoomServer();
  FakeRoomServer(const FakeRoomServer&) = delete;
  FakeRoomServer& operator=(const FakeRoomServer&) = delete;

  std::string url() const { return "ws://127.0.0.2:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  void command(const nlohmann::json& command);
  // The first report with this "event" not taken yet, waiting up to `limit`.
  std::optional<nlohmann::json> wait_for(const std::string& event,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::vector<nlohmann::json> reports() const;

 private:
  void start(const std::string& script, std::vector<std::string> args);
  void read_lines();

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> reports_;
  std::vector<bool> taken_;
  std::thread reader_;
};

// Runs coroutines on a context of its own thread; `run` waits for one to finish.
class AsyncRunner {
 public:
  AsyncRunner() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~AsyncRunner() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  boost::asio::io_context& io() { return io_; }

  template <class T>
  T run(boost::asio::awaitable<T> job, std::chrono::seconds limit = std::chrono::seconds(40)) {
    auto future = boost::asio::co_spawn(io_, std::move(job), boost::asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the job did not end in time");
    return future.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace kelo::testing
