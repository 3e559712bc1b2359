/*
 * Keeps the cached cover pictures in step with the posts held in the news state, and serves them
 * to the page. A pass plans the wanted covers, looks them up on disk, downloads the missing ones
 * in small batches and prunes the cache at the end. The set `covers` in the news state is the
 * shared result: the passes write it, and the request handler reads a file just for names found in
 * it. Disk and network work suspends the coroutine, so the generation number taken at the start is
 * compared again before results are written back.
 */
#include "runtime/news_covers.hpp"

#include <algorithm>

#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/news_links.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/steps.hpp"

namespace kelo {

namespace asio = boost::asio;

std::vector<CoverPlanEntry> wanted_covers(const NewsState& news, std::vector<std::string>* refused) {
  // The plan is given pointers to the held posts, so a source without a document needs an empty
  // vector that outlives the lambda call. With 30 covers per source the plan has at most 60
  // entries.
  static const std::vector<FeedPost> none;
  const auto posts = [](const NewsSlot& slot) { return slot.document ? &slot.document->posts : &none; };
  std::vector<CoverPlanEntry> plan = plan_news_covers({posts(news.site), posts(news.steam)}, covers_per_source);
  // A null `refused` drops such names silently, as the lookup at pass start does; cover_pass hands
  // in a vector so that it can log them.
  std::erase_if(plan, [&](const CoverPlanEntry& entry) {
    if (check_cover_name(entry.file_name)) return false;
    if (refused) refused->push_back(entry.file_name);
    return true;
  });
  return plan;
}

// A source that failed and holds no document adds no posts to the plan, so its cached covers would
// look unwanted; that case gives false. A failed source that still holds an older document counts
// as settled, because its posts are planned.
bool covers_settled(const NewsState& news) {
  const auto settled = [](const NewsSlot& slot) { return slot.document.has_value() || !slot.problem; };
  return settled(news.site) && settled(news.steam);
}

namespace {

std::vector<std::string> names_of(const std::vector<CoverPlanEntry>& plan) {
  std::vector<std::string> names;
  names.reserve(plan.size());
  for (const auto& entry : plan) names.push_back(entry.file_name);
  return names;
}

// The names of `names` the cache holds; none when the lookup failed or ran out of time.
asio::awaitable<std::optional<std::set<std::string>>> find_cached(std::shared_ptr<Coordinator> coordinator,
                                                                  std::vector<std::string> names) {
  auto step = step::find_cached_covers(std::move(names));
  auto run = run_blocking_step<std::set<std::string>>(coordinator->step_runner(), policy::STEP, "find cached covers",
                                                      std::move(step));
  auto outcome = co_await std::move(run);
  // No value means "unknown", which differs from an empty set, "looked and found none": cover_pass
  // falls back to the known covers for the first and downloads everything wanted for the second.
  if (outcome.end != RunEnd::Done || !outcome.value) co_return std::nullopt;
  co_return std::move(*outcome.value);
}

bool same_generation(Coordinator& coordinator, std::uint64_t generation) {
  return (coordinator.state().news.generation == generation);
}

// Writes `present` into `covers` while the generation holds; false when it moved on.
bool store_covers(Coordinator& coordinator, std::uint64_t generation, const std::set<std::string>& present,
                  bool* differed = nullptr) {
  NewsState& news = coordinator.state().news;
  // There is no co_await between this check and the write below, so nothing else on the strand can
  // change the generation in between.
  if (news.generation != generation) return false;
  // Compared before the assignment, which would otherwise make both sets equal.
  if (differed) *differed = news.covers != present;
  news.covers = present;
  return true;
}

// The downloads run on the strand, so they fill their slots without a lock.
struct Batch {
  // One slot per download of the batch; a slot left empty is a cover that was not stored.
  std::vector<std::optional<std::string>> stored;
};

asio::awaitable<void> download_into(std::shared_ptr<Coordinator> coordinator, CoverPlanEntry entry,
                                    std::shared_ptr<Batch> batch, std::size_t index) {
  auto download = download_news_cover(coordinator, entry.file_name, entry.url);
  auto stored = co_await std::move(download);
  batch->stored[index] = std::move(stored);
}

}  // namespace

asio::awaitable<void> covers_at_pass_start(std::shared_ptr<Coordinator> coordinator, std::uint64_t generation) {
  // Checked here and again after the lookup, since the state may be replaced while the coroutine
  // is suspended.
  if (coordinator->state().news.generation != generation) co_return;
  std::vector<std::string> names = names_of(wanted_covers(coordinator->state().news));
  if (names.empty()) co_return;
  auto lookup = find_cached(coordinator, std::move(names));
  auto found = co_await std::move(lookup);
  if (!found) co_return;
  {
    CoordinatorState& s = coordinator->state();
    // Adds to the set instead of replacing it, so covers already held stay even if this lookup did
    // not name them.
    if (s.news.generation == generation) s.news.covers.insert(found->begin(), found->end());
  }
}

asio::awaitable<void> cover_pass(std::shared_ptr<Coordinator> coordinator) {
  NewsState& news = coordinator->state().news;
  // Everything the pass decides from is copied before the first co_await. `settled` and the wanted
  // names must describe the same moment, because the pruning at the end relies on both.
  const bool settled = covers_settled(news);
  const std::set<std::string> known = news.covers;
  const std::uint64_t generation = news.generation;
  std::vector<std::string> refused_now;
  const std::vector<CoverPlanEntry> wanted = wanted_covers(news, &refused_now);
  // Said once per run: such a name never becomes storable by asking again.
  std::vector<std::string> refused;
  for (auto& name : refused_now)
    if (news.refused_covers.insert(name).second) refused.push_back(std::move(name));
  for (const auto& name : refused) coordinator->log(fmt::format("news: cover {} has a name that cannot be kept, left out", name));
  const std::vector<std::string> names = names_of(wanted);

  // Every wanted name is looked for on disk, the known ones too: a cover removed by hand is
  // fetched again. A failed lookup trusts what was known.
  std::set<std::string> present;
  if (!names.empty()) {
    auto lookup = find_cached(coordinator, names);
    auto found = co_await std::move(lookup);
    // With known {a, b} and a lookup that finds just a, b is left out and downloaded again below.
    // Had the lookup failed, both would count as present and neither would be fetched.
    for (const auto& name : names)
      if (found ? found->contains(name) : known.contains(name)) present.insert(name);
  }
  // Published before the downloads start, so covers already on disk need not wait for the network.
  if (present != known) {
    if (!store_covers(*coordinator, generation, present)) co_return;
    coordinator->publish();
  }

  std::vector<CoverPlanEntry> downloads;
  for (const auto& entry : wanted)
    if (!present.contains(entry.file_name)) downloads.push_back(entry);
  bool stored_any = false;
  // Ten missing covers run as batches of 4, 4 and 2, starting at 0, 4 and 8. A batch is joined
  // before the next one starts, which keeps the limit on simultaneous downloads.
  for (std::size_t start = 0; start < downloads.size(); start += cover_downloads_at_once) {
    if (!same_generation(*coordinator, generation)) co_return;
    const std::size_t end = std::min(downloads.size(), start + cover_downloads_at_once);
    auto batch = std::make_shared<Batch>();
    batch->stored.resize(end - start);
    async::TaskGroup group;
    for (std::size_t i = start; i < end; ++i)
      group.spawn(coordinator->executor(), download_into(coordinator, downloads[i], batch, i - start));
    co_await group.join();
    bool added = false;
    for (auto& name : batch->stored)
      if (name && present.insert(*name).second) added = true;
    // Stored and published after each batch that added something, so pictures appear step by step.
    if (added) {
      stored_any = true;
      if (!store_covers(*coordinator, generation, present)) co_return;
      coordinator->publish();
    }
  }

  // Writes the result once more in case `covers` was changed during the waits. A pass that found
  // nothing new publishes nothing.
  bool differed = false;
  if (!store_covers(*coordinator, generation, present, &differed)) co_return;
  if (differed && !stored_any) coordinator->publish();

  if (settled) {
    // `names` holds the wanted covers including those whose download failed, not just the ones
    // present.
    auto step = step::prune_covers(names);
    auto run = run_blocking_step<std::optional<IoError>>(coordinator->step_runner(), policy::STEP, "prune covers",
                                                         std::move(step));
    co_await std::move(run);  // a failed pruning leaves stale files for the next one
  }
}

asio::awaitable<std::optional<std::string>> download_news_cover(std::shared_ptr<Coordinator> coordinator,
                                                                std::string name, std::string url) {
  auto fetch = fetch_with_retry(coordinator->fetch_context(), std::move(url), cover_download_cap);
  FetchResult fetched = co_await std::move(fetch);
  if (!fetched) {
    coordinator->log(fmt::format("news: cover {} not downloaded: {}", name, fetch_failure_text(fetched.error())));
    co_return std::nullopt;
  }
  if (!*fetched) {
    coordinator->log(fmt::format("news: cover {} not found", name));
    co_return std::nullopt;
  }
  // The type is judged from the bytes, so an error page delivered as a successful answer is not
  // stored as a cover.
  if (!sniff_image_type(**fetched)) {
    coordinator->log(fmt::format("news: cover {} is not an image", name));
    co_return std::nullopt;
  }
  // The name is copied into the step, because the log line and the return value still need it.
  auto step = step::write_cover(name, std::move(**fetched));
  auto run = run_blocking_step<std::optional<IoError>>(coordinator->step_runner(), policy::STEP, "write cover",
                                                       std::move(step));
  auto outcome = co_await std::move(run);
  // Two optionals are nested here: the outer one says the step gave an answer, the inner one
  // carries a write error. Success is therefore a set outer value with an empty inner one.
  if (outcome.end != RunEnd::Done || !outcome.value || *outcome.value) {
    coordinator->log(fmt::format("news: cover {} not kept", name));
    co_return std::nullopt;
  }
  co_return name;
}

asio::awaitable<CoverResponse> news_image_handler(std::shared_ptr<Coordinator> coordinator, std::string request_path) {
  CoverResponse not_found{404, {{"X-Content-Type-Options", "nosniff"}}, {}};
  // The view points into `request_path`, which the coroutine owns by value, so it stays valid
  // across the waits. A path such as "//a.png" is reduced to "a.png".
  std::string_view name = request_path;
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // The name check refuses "/", "..", NUL and the empty name; only a held cover is ever read.
  if (!check_cover_name(name)) co_return not_found;
  const bool held = (coordinator->state().news.covers.contains(std::string(name)));
  if (!held) co_return not_found;
  auto step = step::read_cover(std::string(name));
  auto run = run_blocking_step<std::optional<std::string>>(coordinator->step_runner(), policy::STEP, "read cover",
                                                           std::move(step));
  auto outcome = co_await std::move(run);
  // A held name is no promise that the file is still there: it may have been removed since the
  // last pass, and then the answer is 404 too.
  if (outcome.end != RunEnd::Done || !outcome.value || !*outcome.value) co_return not_found;
  std::string bytes = std::move(**outcome.value);
  const auto type = sniff_image_type(bytes);
  if (!type) co_return not_found;
  // The browser may reuse the picture for 86400 seconds, which is one day, without asking again.
  co_return CoverResponse{200,
                          {{"X-Content-Type-Options", "nosniff"},
                           {"Content-Type", std::string(*type)},
                           {"Cache-Control", "max-age=86400, immutable"},
                           {"Access-Control-Allow-Origin", "*"}},
                          std::move(bytes)};
}

}  // namespace kelo
