// Our JSON reader against nlohmann::json::parse on a catalog-like (64 KiB) and a news-like
// (6 MiB) document. The "ratio" counter is nlohmann's time divided by ours: 1.0 or more means
// ours is at least as fast.
#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace {

std::string catalog_like(std::size_t target) {
  std::string s = "{\n  \"schema\": 1,\n  \"revision\": 42,\n  \"expires_at\": 1900000000,\n"
                  "  \"showcase_key\": \"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\",\n  \"servers\": [\n";
  for (int i = 0; s.size() < target; ++i) {
    if (i > 0) s += ",\n";
    s += fmt::format(
        "    {{\"id\": \"main-{0}\", \"name\": \"KELO \\u2014 server {0}\", \"host\": \"203.0.113.{1}\", "
        "\"port\": {2}, \"query_port\": {3}, \"password\": null, "
        "\"passport_url\": \"https://data.example.org/instances/main-{0}/pointer.json\", "
        "\"passport_key\": \"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEVo0qgbWAxI55aW6BNoj6YXNM5QWX4kOP4bD1OdUz\", "
        "\"min_passport_revision\": {4}, \"update_grace_minutes\": 30}}",
        i, i % 250, 2302 + i, 27016 + i, i * 7);
  }
  s += "\n  ]\n}\n";
  return s;
}

std::string news_like(std::size_t target) {
  std::string s = "{\"schema\":\"news\",\"version\":1,\"observedAt\":\"2026-12-16T05:00:00Z\",\"data\":{\"posts\":[";
  for (int i = 0; s.size() < target; ++i) {
    if (i > 0) s += ',';
    s += fmt::format(
        "{{\"id\":\"post-{0}\",\"publishedAt\":\"2026-11-{1:02}T12:00:00Z\",\"title\":{{\"ru\":\"Обновление сервера "
        "{0}\",\"en\":\"Server update {0}\"}},\"summary\":{{\"ru\":\"Мы обновили карту, добавили новые места и "
        "исправили ошибки. Спасибо, что играете с нами!\",\"en\":\"We updated the map, added new places and fixed "
        "bugs. Thank you for playing with us! \\\"Quoted\\\" text\\nwith a line break.\"}},"
        "\"url\":\"https://kelo.example.org/news/{0}\",\"cover\":\"https://kelo.example.org/covers/{0}.webp\","
        "\"weight\":{2}.{3},\"pinned\":false,\"tags\":[\"update\",\"map\",\"fix\"]}}",
        i, 1 + i % 28, i % 100, i % 10);
  }
  s += "]}}";
  return s;
}

const std::string& catalog_doc() {
  static const std::string d = catalog_like(64 * 1024);
  return d;
}
const std::string& news_doc() {
  static const std::string d = news_like(6 * 1024 * 1024);
  return d;
}

void BM_Ours(benchmark::State& state, const std::string& (*doc)()) {
  const std::string& d = doc();
  for (auto _ : state) {
    auto v = kelo::json::parse(d);
    if (!v) state.SkipWithError(v.error().text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size()));
}

void BM_Nlohmann(benchmark::State& state, const std::string& (*doc)()) {
  const std::string& d = doc();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(d);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size()));
}

// Times both readers on the same document in alternation and reports the ratio.
void BM_Ratio(benchmark::State& state, const std::string& (*doc)()) {
  using clock = std::chrono::steady_clock;
  const std::string& d = doc();
  const int rounds = d.size() > (1 << 20) ? 5 : 500;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      auto t0 = clock::now();
      auto a = kelo::json::parse(d);
      benchmark::DoNotOptimize(a);
      auto t1 = clock::now();
      auto b = nlohmann::json::parse(d);
      benchmark::DoNotOptimize(b);
      auto t2 = clock::now();
      ours += std::chrono::duration<double>(t1 - t0).count();
      theirs += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  const double mib = static_cast<double>(d.size()) * rounds * static_cast<double>(state.iterations()) / (1 << 20);
  state.counters["ours_MiB/s"] = mib / ours;
  state.counters["nlohmann_MiB/s"] = mib / theirs;
  state.counters["ratio"] = theirs / ours;
  fmt::print("json reader vs nlohmann ({} bytes): ratio {:.2f} ({})\n", d.size(), theirs / ours,
             theirs >= ours ? "ours at least as fast" : "OURS IS SLOWER");
}

BENCHMARK_CAPTURE(BM_Ours, catalog_64KiB, &catalog_doc);
BENCHMARK_CAPTURE(BM_Nlohmann, catalog_64KiB, &catalog_doc);
BENCHMARK_CAPTURE(BM_Ratio, catalog_64KiB, &catalog_doc)->Iterations(1);
BENCHMARK_CAPTURE(BM_Ours, news_6MiB, &news_doc);
BENCHMARK_CAPTURE(BM_Nlohmann, news_6MiB, &news_doc);
BENCHMARK_CAPTURE(BM_Ratio, news_6MiB, &news_doc)->Iterations(1);

}  // namespace
