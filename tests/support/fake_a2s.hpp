// A scripted A2S game server for tests: tests/support/fake_a2s_server.py (python3 standard
// library) started for the life of the object, listening on free loopback ports. It reports
// every datagram it receives, with its own arrival time, so timing is checked from its side.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace kelo::testing {

// Bytes as the lower-case hex the fake server reads.
std::string to_hex(std::string_view bytes);

class FakeA2sServer {
 public:
  struct Datagram {
    std::size_t port_index = 0;
    double at_ms = 0;  // the server's monotonic clock
    std::string bytes;
  };

  // The keys of `config` are described in the script.
  explicit FakeA2sServer(const nlohmann::json& config);
  ~FakeA2sServer();
  FakeA2sServer(const FakeA2sServer&) = delete;
  FakeA2sServer& operator=(const FakeA2sServer&) = delete;

  std::uint16_t port(std::size_t index = 0) const { return ports_.at(index); }
  // Whether ::1 listens too (asked with "ipv6"; a machine may have no IPv6 loopback).
  bool ipv6() const { return ipv6_; }
  std::vector<Datagram> received() const;
  // Ends the hold of a server started "held": from now on it answers.
  void answer();
  // Waits up to `limit` until at least `count` datagrams were received; returns them all.
  std::vector<Datagram> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  void read_lines();

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::vector<std::uint16_t> ports_;
  bool ipv6_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Datagram> received_;
  std::thread reader_;
};

}  // namespace kelo::testing
