// A coordinator over a temporary data directory with a fixed wall clock, for tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "runtime/coordinator.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo::testing {

// Runs `f(state)` on the coordinator's strand, where its state lives, and waits for the answer.
template <class F>
decltype(auto) on_strand(Coordinator& c, F&& f) {
  return run_on(c.strand(), [&]() -> decltype(auto) { return f(c.state()); });
}
template <class F>
decltype(auto) on_strand(const std::shared_ptr<Coordinator>& c, F&& f) {
  return on_strand(*c, std::forward<F>(f));
}

// Runs `f()` on the coordinator's strand and waits for its answer: for calls that belong there.
template <class F>
decltype(auto) in_strand(Coordinator& c, F&& f) {
  return run_on(c.strand(), std::forward<F>(f));
}
template <class F>
decltype(auto) in_strand(const std::shared_ptr<Coordinator>& c, F&& f) {
  return in_strand(*c, std::forward<F>(f));
}

struct CoordinatorHarness {
  // A step's result may still be on its way to a task when the test ends: the blocking pool's
  // threads are joined while the runtime's threads are still there to take it.
  ~CoordinatorHarness() { pool->join(); }

  TempDir dir;
  std::filesystem::path data_dir = dir.path();  // the launcher's data folder: the temporary one or inside it
  StrandPool threads{2};
  std::shared_ptr<async::BlockingPool> pool = std::make_shared<async::BlockingPool>();
  std::uint64_t wall_seconds = 1'800'000'000;
  RuntimeConfig config = plain_config();
  std::mutex seen_mutex;
  std::vector<std::uint64_t> seen_seqs;
  std::vector<Snapshot> seen_snapshots;
  std::string helper_program;  // the Workshop helper to start; empty: this program
  HttpClientOptions client_options;  // a loopback fixture's CA, for coordinators that fetch
  std::optional<UpdaterMachine> updater_machine;  // the self-update's installation; none: this process's
  std::optional<std::filesystem::path> max_map_count_file;  // the machine's own when none
  // Called for every snapshot placed in the channel, as it is placed.
  std::function<void(const Snapshot&)> watch_snapshot;

  static RuntimeConfig plain_config() {
    RuntimeConfig c;
    c.version = "0.1.5";
    c.builtin_servers = "[]\n";
    return c;
  }

  std::shared_ptr<Coordinator> start() {
    auto started = start_platform(data_dir, client_options);
    EXPECT_TRUE(started) << started.error();
    CoordinatorServices services;
    services.platform = std::make_shared<Platform>(std::move(*started));
    services.pool = pool;
    services.executor = threads.strand;  // the coordinator takes this strand as its own
    services.workshop_helper_program = helper_program;
    if (updater_machine) services.updater_machine = *updater_machine;
    if (max_map_count_file) services.max_map_count_file = *max_map_count_file;
    services.wall_clock = [this] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(wall_seconds)));
    };
    services.on_snapshot = [this](const Snapshot& s) {
      std::lock_guard lock(seen_mutex);
      seen_seqs.push_back(s.seq);
      seen_snapshots.push_back(s);
      if (watch_snapshot) watch_snapshot(s);
    };
    return Coordinator::create(std::move(services), config);
  }

  // The log's lines once `needle` is among them (the writer runs on its own thread); gives up after
  // 5 s, which a loaded machine running the suite in parallel needs.
  std::string wait_for_log(const std::string& needle) {
    const auto path = data_dir / "logs" / "launcher.log";
    std::string text;
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      if (std::filesystem::exists(path, ec)) {
        text = read_file(path);
        if (text.find(needle) != std::string::npos) return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }
};

}  // namespace kelo::testing
