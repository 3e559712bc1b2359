// One publication of a large snapshot (64 servers with every field filled, 30 news posts in six
// languages): build it from the held state, compare it with the last one sent, write its compact
// text. Goal: at most 1 ms per publication. nlohmann::json's dump of the same value, timed in the
// same run, is the reference; "ratio" is its time divided by the whole publication's.
#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/snapshot.hpp"

namespace {

using namespace kelo;

// Fills the state by hand with fixed values, so each call gives equal content. Many initialisers
// go by position and must follow the order in which the types declare their members.
Snapshot large_state() {
  Snapshot s;
  s.seq = 41;
  s.launcher = LauncherStatus{"0.1.5", false, true, "0.1.6", true, false, false, 1765000000, false, false,
                              std::nullopt, true, false, true, true, false, VpnBypassState::NotNeeded};
  s.settings.profile_name = "Survivor";
  s.settings.language = Language::Ru;
  s.settings.server_id = "srv-7";
  s.catalog_problem = DocumentError::rollback(12, 11);
  for (int i = 0; i < 64; ++i) {
    // The name holds quotes and Cyrillic, so writing it needs both escaping and multi-byte text.
    // The casts are required: braces refuse to narrow an int that is not a constant.
    LiveServer live{fmt::format("KELO #{} | PvE \"Hardcore\" — Черноруссия", i),
                    "chernarusplus",
                    static_cast<std::uint8_t>(i),
                    60,
                    static_cast<std::uint32_t>(30 + i),
                    "1.27.159420",
                    WorldTime{static_cast<std::uint16_t>(i * 20), 40, 80}};
    // Odd servers get an IPv6 address and even ones IPv4, so both forms are written; ports run
    // from 2302 to 2365.
    s.servers.push_back(ServerEntry{fmt::format("srv-{}", i), fmt::format("KELO server {}", i),
                                    server_address(i % 2 ? "2001:db8::17" : "203.0.113.17", 2302 + i), live,
                                    true, true});
  }
  Readiness r;
  r.server_id = "srv-7";
  r.state = ReadinessState::ModsNotReady;
  r.notice = Problem::with_count(ProblemCode::ModsDownloading, 3);
  // Every third mod, starting with the first, is Downloading: 8 of the 24, with the other 16
  // Ready.
  for (int i = 0; i < 24; ++i)
    r.mods.push_back(ModEntry{fmt::format("{}", 1559212036 + i), fmt::format("Mod number {}", i),
                              i % 3 ? ModState::Ready : ModState::Downloading, "4472395283452342011",
                              "4472395283452342011", "4472395283452342012"});
  // Copies the entry built for srv-7, the server this readiness names, so it has to come after the
  // loop that fills s.servers.
  r.server = s.servers[7].live;
  r.client_version = "1.27.159420";
  r.passport = PassportState::accepted(8, "b-17", false);
  s.readiness = r;
  s.launch_problem = Problem::action_failed(Action::Launch, "Steam did not answer in time");
  // The third value is i MiB and the fourth 64 MiB, so item 5 stands at 5242880 of 67108864.
  for (int i = 0; i < 24; ++i)
    s.mods_job.items.push_back(DownloadProgress{fmt::format("{}", 1559212036 + i), ItemPhase::Downloading,
                                                static_cast<std::uint64_t>(i) << 20, 64ull << 20});
  s.mods_job.supported = true;
  s.mods_job.running = true;
  s.mod_check = ModCheck{"1559212036", ModCheckPhase::Done, {mod_fault::Damaged{{"a.pbo", "b.pbo"}}}};
  s.checkup = CheckupReport{CheckupPhase::Done, "srv-7",
                            {Finding::lossy(3, 20), Finding::with_names(FindingKind::VpnOn, {"wg0", "tun0"}),
                             Finding::clock_off(-180)},
                            LinkStats{20, 3, 48, 12}, true, 1765000100};
  s.last_link = LinkSummary{1765000000, 1765003600, 1, 4, 0, 60, false, 0};
  s.steam_account = SteamAccount{"76561198000000000", "Ива", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAA", true};
  s.sign_in = SignInStatus{true, SignInState::SignedIn, std::nullopt};
  // Two texts fill the six language slots of each post, so every slot carries full-length text.
  for (int i = 0; i < 30; ++i) {
    const NewsText en{fmt::format("Server update {}", i),
                      "We updated the map, added new places and fixed bugs. Thank you for playing with us! "
                      "\"Quoted\" text\nwith a line break.",
                      false};
    const NewsText ru{fmt::format("Обновление сервера {}", i),
                      "Мы обновили карту, добавили новые места и исправили ошибки. Спасибо, что играете с нами!",
                      false};
    // Posts are 3600 apart, going back from 1765000000: post 2 gets 1764992800. Two of three come
    // from Site, and the last value is true for the first five.
    s.news.posts.push_back(NewsPost{fmt::format("post-{}", i), i % 3 ? NewsSource::Site : NewsSource::Steam,
                                    1765000000u - static_cast<std::uint64_t>(i) * 3600, en, ru, ru, en, en, en,
                                    fmt::format("{}.webp", i), i < 5});
  }
  s.news.site = NewsSourceState{true, false, std::nullopt};
  s.news.steam = NewsSourceState{true, true, FeedError::Unreachable};
  s.played = Played{360000, 1765000000};
  s.staff = StaffView{false, {"admin", "events"}, {"kick", "ban", "teleport"}};
  s.weather = Weather{-3, Sky::Snow, 4, 1765000000};
  s.queue = 3;
  s.next_restart_at = 1765010000;
  return s;
}

// Build (a copy of everything the state holds, with the ping of one server moved), compare with
// the last one sent, write.
std::string publish(const Snapshot& state, const Snapshot& last, std::uint32_t tick) {
  Snapshot next = state;
  // The new value runs from 40 to 46; tick 9 gives 42. The numbers large_state gives server 3
  // itself are 3, 60 and 33, outside that range, so the ping differs from the one in last on every
  // call. Server 3 must have live data, as the pointer is used unchecked.
  next.servers[3].live->ping_ms = 40 + tick % 7;
  // An empty string means there is nothing to send. The comparison comes before seq is raised, so
  // the new number can't itself be the difference, and an unchanged state uses up no number.
  if (same_content(next, last)) return {};
  next.seq = last.seq + 1;
  return serialize(next);
}

void BM_SnapshotPublish(benchmark::State& st) {
  const Snapshot state = large_state();
  // Never updated in the loop, so each publication is compared with the same content and gets seq
  // 42.
  const Snapshot last = state;
  std::uint32_t tick = 0;
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto text = publish(state, last, ++tick);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The size of the last text written; 0 here would mean that publish found no change and the
  // serializer was not timed.
  st.counters["bytes"] = static_cast<double>(bytes);
}

void BM_SnapshotNlohmannDump(benchmark::State& st) {
  // The tree is built outside the loop, so the reference pays for writing text only, while publish
  // also pays for the copy and the comparison.
  const nlohmann::ordered_json value = json::ordered_tree(large_state());
  for (auto _ : st) {
    auto text = value.dump();
    benchmark::DoNotOptimize(text);
  }
}

// Both in alternation, with the goal and the ratio.
void BM_SnapshotRatio(benchmark::State& st) {
  using clock = std::chrono::steady_clock;
  const Snapshot state = large_state();
  const Snapshot last = state;
  const nlohmann::ordered_json value = json::ordered_tree(state);
  const int rounds = 2000;
  double ours = 0, theirs = 0;
  std::uint32_t tick = 0;
  for (auto _ : st) {
    for (int i = 0; i < rounds; ++i) {
      auto t0 = clock::now();
      auto a = publish(state, last, ++tick);
      benchmark::DoNotOptimize(a);
      // Ends our span and begins the other, so no time falls between them. Both strings live until
      // the end of the loop body, after t2, so freeing them is in neither span.
      auto t1 = clock::now();
      auto b = value.dump();
      benchmark::DoNotOptimize(b);
      auto t2 = clock::now();
      ours += std::chrono::duration<double>(t1 - t0).count();
      theirs += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  const double n = static_cast<double>(rounds) * static_cast<double>(st.iterations());
  // Seconds per call turned into microseconds: 1 s over 2000 calls is 500.
  const double ours_us = ours / n * 1e6;
  const double theirs_us = theirs / n * 1e6;
  st.counters["publish_us"] = ours_us;
  st.counters["nlohmann_dump_us"] = theirs_us;
  // Both totals cover the same number of calls, so they divide directly; above 1 a whole
  // publication is quicker than the dump alone.
  st.counters["ratio"] = theirs / ours;
  fmt::print("snapshot publish (64 servers, 30 posts): {:.1f} us per publish, goal <= 1000 us ({}); "
             "nlohmann dump alone {:.1f} us, ratio {:.2f}\n",
             ours_us, ours_us <= 1000.0 ? "met" : "MISSED", theirs_us, theirs / ours);
}

BENCHMARK(BM_SnapshotPublish)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotNlohmannDump)->Unit(benchmark::kMicrosecond);
// A single iteration, since the function runs its own 2000 rounds.
BENCHMARK(BM_SnapshotRatio)->Iterations(1);

}  // namespace
