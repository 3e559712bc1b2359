// Server queries as the server list runs them: 64 servers, 4 queries at a time, each server
// answering after 50 ms and asking for a challenge first, so every query takes 2 round trips.
// "ratio" is the wall time divided by the floor of ceil(64 / 4) x 2 x 50 ms; the goal is at
// most 1.1.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/a2s_query.hpp"
#include "tests/support/a2s_bytes.hpp"
#include "tests/support/fake_a2s.hpp"

namespace {

constexpr std::size_t servers = 64;
constexpr std::size_t at_once = 4;
constexpr double delay_s = 0.050;

void BM_A2sQuery64Servers4AtATime(benchmark::State& state) {
  using namespace kelo;
  testing::FakeA2sServer fake(nlohmann::json{
      {"ports", servers},
      {"delay_ms", delay_s * 1000},
      {"challenge", "4b454c4f"},
      {"info", testing::to_hex(testing::a2s_bytes::info_payload(
                   {.extra = testing::a2s_bytes::extra_with_keywords("etm4,entm8,12:34")}))}});
  double wall = 0;
  std::size_t failures = 0;
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < at_once; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < servers; i = next++) {
          if (!query_info("127.0.0.1", fake.port(i))) ++failed;
        }
      });
    }
    for (auto& t : workers) t.join();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    failures += failed;
  }
  const double floor_s = static_cast<double>((servers + at_once - 1) / at_once) * 2 * delay_s;
  const double rounds = static_cast<double>(state.iterations());
  state.counters["wall_s"] = wall / rounds;
  state.counters["floor_s"] = floor_s;
  state.counters["ratio"] = wall / rounds / floor_s;
  state.counters["failures"] = static_cast<double>(failures);
}

BENCHMARK(BM_A2sQuery64Servers4AtATime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
