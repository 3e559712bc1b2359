/*
 * Loads the two news documents, from local copies first and then from the network, and repeats
 * this on a timer or when woken. A downloaded document is opened and checked without touching the
 * state, then weighed against the one already held, and just a document that is taken up gets
 * written to disk. The `news` lock keeps loading of copies and refreshing apart, while the
 * generation number guards against state that was replaced during a wait. Covers and read marks
 * follow once documents have changed hands.
 */
#include "runtime/news_loop.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/news_links.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/loops.hpp"
#include "runtime/news_covers.hpp"
#include "runtime/news_read_marks.hpp"
#include "runtime/steps.hpp"

namespace kelo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The name serves both as the last part of the download address and as the label in log lines.
std::string_view news_document_name(NewsSource source) {
  return source == NewsSource::Site ? "news.json" : "steam-news.json";
}

// Touches no state: the caller logs `lines` and applies the rest. The result is a problem without
// a document, an empty document without bytes when the host has no such file, or a document
// together with its raw bytes.
NewsOutcome open_news_fetch(NewsSource source, FetchResult fetched, const std::string& key,
                            const std::optional<std::string>& site_base) {
  const std::string_view name = news_document_name(source);
  NewsOutcome out;
  if (!fetched) {
    out.problem = FeedError::Unreachable;
    out.lines.push_back(fmt::format("news: {} not read: {}", name, fetch_failure_text(fetched.error())));
    return out;
  }
  if (!*fetched) {
    // `bytes` stays unset, which lets take_news_outcome tell a missing file from a real document
    // that has no posts.
    out.document = NewsFeed{};
    return out;
  }
  auto feed = read_news_feed(source, **fetched, key);
  if (!feed) {
    out.problem = feed.error();
    out.lines.push_back(fmt::format("news: {} rejected: {}", name, feed_error_name(feed.error())));
    return out;
  }
  if (const std::size_t dropped = drop_off_site_posts(feed->posts, site_base); dropped > 0)
    out.lines.push_back(fmt::format("news: {} post(s) not on the site's domain, left out", dropped));
  if (feed->dropped_images > 0)
    out.lines.push_back(fmt::format("news: {}: {} covers not on Steam's image host", name, feed->dropped_images));
  out.document = std::move(*feed);
  // The bytes are kept as received, so a local copy passes through the same read_news_feed check
  // with the key when it is loaded later.
  out.bytes = std::move(**fetched);
  return out;
}

// Returns taken = false whenever the held document stays, and the caller then writes nothing to
// disk. A problem never removes a held document, it just marks it outdated.
NewsTaken take_news_outcome(NewsState& news, NewsSource source, NewsOutcome outcome) {
  NewsSlot& slot = news.slot(source);
  if (outcome.problem) {
    slot.problem = outcome.problem;
    slot.outdated = slot.document.has_value();
    return {};
  }
  slot.problem.reset();
  if (!outcome.document) return {};
  // With a held document published at 200 and an answer published at 100, the held one stays.
  // Equal times are taken up again.
  if (outcome.bytes && slot.document && slot.document->published_at > outcome.document->published_at) {
    slot.outdated = false;  // the host still has it, only an older copy answered
    return {};
  }
  // A file missing on the host does not wipe posts already shown. An empty document is taken up
  // only if nothing, or nothing but an empty document, was held.
  if (!outcome.bytes && slot.document && !slot.document->posts.empty()) {
    slot.outdated = true;
    return {};
  }
  slot.outdated = false;
  return NewsTaken{true, news.put_document(source, std::move(*outcome.document))};
}

namespace {

// The local copy of a source's document, when there is one to read.
asio::awaitable<std::optional<std::string>> read_local_copy(std::shared_ptr<Coordinator> coordinator,
                                                            NewsSource source) {
  auto step = step::read_cached_news(source);
  auto run = run_blocking_step<IoResult<std::optional<std::string>>>(coordinator->step_runner(), policy::STEP,
                                                                     "read news copy", std::move(step));
  auto outcome = co_await std::move(run);
  // A failed step, a read error and an absent copy all end the same way, because the network
  // refresh follows anyway.
  if (outcome.end != RunEnd::Done || !outcome.value || !*outcome.value) co_return std::nullopt;
  co_return std::move(**outcome.value);
}

// Takes up the local copies of the sources that hold no document yet.
asio::awaitable<void> take_up_local_copies(std::shared_ptr<Coordinator> coordinator) {
  std::optional<std::string> key;
  std::uint64_t generation = 0;
  {
    CoordinatorState& s = coordinator->state();
    key = s.catalog.showcase_key;
    generation = s.news.generation;
  }
  // Without the key read_news_feed cannot check a copy, so the disk is not read at all.
  if (!key) co_return;
  bool loaded = false;
  bool marks_changed = false;
  for (NewsSource source : {NewsSource::Site, NewsSource::Steam}) {
    // Asked anew for each source, and a source that already has a document is skipped, so later
    // passes do not put an old copy over newer posts.
    const bool held = coordinator->state().news.slot(source).document.has_value();
    if (held) continue;
    auto read = read_local_copy(coordinator, source);
    auto bytes = co_await std::move(read);
    if (!bytes) continue;
    auto feed = read_news_feed(source, *bytes, *key);
    if (!feed) continue;  // the file stays: the next refresh replaces it
    // The copy holds the bytes as received, before posts were dropped, so the same filter has to
    // run again here.
    drop_off_site_posts(feed->posts, coordinator->config.site_base);
    if (NewsState& news = coordinator->state().news; news.generation == generation) {
      if (news.put_document(source, std::move(*feed))) marks_changed = true;
      // A copy counts as outdated until a refresh confirms or replaces it.
      news.slot(source).outdated = true;
      loaded = true;
    }
  }
  if (loaded) {
    // The covers are looked up before publishing, so posts and their cached pictures show up
    // together.
    auto covers = covers_at_pass_start(coordinator, generation);
    co_await std::move(covers);
    coordinator->publish();
  }
  if (marks_changed) {
    auto save = save_news_read_marks(coordinator);
    co_await std::move(save);
  }
}

asio::awaitable<void> apply_news_document(std::shared_ptr<Coordinator> coordinator, NewsSource source,
                                          FetchResult fetched, const std::string& key, std::uint64_t generation) {
  NewsOutcome outcome = open_news_fetch(source, std::move(fetched), key, coordinator->config.site_base);
  for (const auto& line : outcome.lines) coordinator->log(line);
  // Copied out first, because `outcome` is moved into take_news_outcome below while the bytes are
  // still needed for the disk.
  std::optional<std::string> bytes = outcome.bytes;
  // The fetch ran against an earlier state if the generation moved on; its document is then
  // dropped.
  if (coordinator->state().news.generation != generation) co_return;
  const NewsTaken taken = take_news_outcome(coordinator->state().news, source, std::move(outcome));
  if (!taken.taken) co_return;
  auto step = step::save_news_document(source, std::move(bytes));
  auto run = run_user_action_step<std::optional<IoError>>(coordinator->step_runner(), policy::STEP, "keep news",
                                                          std::move(step));
  // A failure to keep the copy is logged and nothing more: the document is already in the state
  // and stays there.
  auto kept = co_await std::move(run);
  std::optional<std::string> failure;
  switch (kept.end) {
    case RunEnd::Done:
      if (kept.value && *kept.value) failure = (*kept.value)->text;
      break;
    case RunEnd::Failed: failure = kept.error; break;
    case RunEnd::TimedOut:
    case RunEnd::Stopped: failure = "timed out"; break;
  }
  if (failure) coordinator->log(fmt::format("news: {} not kept: {}", news_document_name(source), *failure));
  if (taken.marks_changed) {
    auto save = save_news_read_marks(coordinator);
    co_await std::move(save);
  }
}

}  // namespace

asio::awaitable<void> refresh_news_feeds(std::shared_ptr<Coordinator> coordinator) {
  auto locking = coordinator->locks.news.lock();
  auto guard = co_await std::move(locking);
  std::optional<std::string> key, base;
  std::uint64_t generation = 0;
  {
    CoordinatorState& s = coordinator->state();
    // Set at the start and whatever the result, so the minimum gap in refresh_news also counts
    // from refreshes that fail.
    s.news.last_refresh = coordinator->monotonic_now();
    s.news.loading = true;
    s.news.news_pending = false;
    key = s.catalog.showcase_key;
    base = coordinator->config.cdn_base;
    generation = s.news.generation;
  }
  coordinator->publish();

  // Nothing can be fetched without both values. Held documents remain and are marked outdated.
  if (!key || !base) {
    {
      CoordinatorState& s = coordinator->state();
      for (NewsSource source : {NewsSource::Site, NewsSource::Steam}) {
        NewsSlot& slot = s.news.slot(source);
        slot.problem = FeedError::NoKey;
        slot.outdated = slot.document.has_value();
      }
    }
  } else {
    const FetchContext context = coordinator->fetch_context();
    // Both downloads run at the same time and both are awaited. Fetch failures come back as
    // values, so one source failing does not cancel the other. The name is appended directly, so
    // `base` has to end with its own separator.
    auto both = fetch_with_retry(context, *base + std::string(news_document_name(NewsSource::Site)), news_document_cap) &&
                fetch_with_retry(context, *base + std::string(news_document_name(NewsSource::Steam)), news_document_cap);
    auto [site, steam] = co_await std::move(both);
    auto apply_site = apply_news_document(coordinator, NewsSource::Site, std::move(site), *key, generation);
    co_await std::move(apply_site);
    auto apply_steam = apply_news_document(coordinator, NewsSource::Steam, std::move(steam), *key, generation);
    co_await std::move(apply_steam);
    // Runs after both documents were applied, so that one plan covers both sources.
    auto covers = cover_pass(coordinator);
    co_await std::move(covers);
  }

  {
    CoordinatorState& s = coordinator->state();
    s.news.loading = false;
  }
  coordinator->publish();
}

asio::awaitable<void> news_pass(std::shared_ptr<Coordinator> coordinator) {
  {
    // The guard lives just in this block, because refresh_news_feeds takes the same lock itself.
    auto locking = coordinator->locks.news.lock();
    auto guard = co_await std::move(locking);
    auto local = take_up_local_copies(coordinator);
    co_await std::move(local);
  }
  // While resting, the local copies are still shown but the network is left alone; the flag
  // records that a refresh is owed, and the next refresh clears it.
  if (resting(coordinator->state())) {
    coordinator->state().news.news_pending = true;
    co_return;
  }
  auto refresh = refresh_news_feeds(coordinator);
  co_await std::move(refresh);
}

asio::awaitable<void> run_news_loop(std::shared_ptr<Coordinator> coordinator) {
  // The pass comes before the wait, so news loads at once when the loop starts.
  for (;;) {
    auto pass = news_pass(coordinator);
    co_await std::move(pass);
    auto wait = wait_interval_or_wake(coordinator->stop, coordinator->config.timing.news_every,
                                      coordinator->wakes(LoopId::News));
    if (co_await std::move(wait) == WaitOutcome::Stopped) co_return;
  }
}

void refresh_news(Coordinator& coordinator, bool force) {
  const MonotonicTime now = coordinator.monotonic_now();
  const Seconds gap = coordinator.config.timing.news_min_gap;
  const NewsState& news = coordinator.state().news;
  // `force` skips the gap but not the `loading` test below: a request during a running refresh is
  // dropped, not queued. Without an earlier refresh there is no gap to keep.
  const bool too_soon = !force && news.last_refresh && now - *news.last_refresh < gap;
  if (!too_soon && !news.loading) coordinator.wake(LoopId::News);
}

}  // namespace kelo
