// The news read marks file ("read.json") and the reconciliation of the marks with the feeds. The
// first byte picks the case (its second bit set: the feeds; otherwise its lowest bit):
//  - feeds: the rest is a run of steps, each a byte: with its high bit set, the player reads a
//    post of the last feed of a source (the step's fifth bit picks the source, its low bits the
//    post); otherwise a feed of the source its lowest bit picks arrives with (its next three bits)
//    posts, whose ids the bytes that follow give. After every step the marks are what a model
//    kept here says: the first feed of a source marks all its posts read, a later one forgets the
//    marks of that source's posts that left it and keeps every other source's marks; the step
//    tells a change exactly when the marks changed; a post of the last feeds is unread exactly
//    when it has no mark; and the marks written to the file read back the same;
//  - a text: marks it reads write a text that reads back to them and is written the same again;
//    where an independent JSON reader (nlohmann-json) reads the text too, without repeated keys,
//    both read the same sources and keys;
//  - marks made from the bytes write a text that reads back to them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/news_read.hpp"
#include "core/text.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/independent_json.hpp"

namespace {

using namespace kelo;

void check_round_trip(const ReadState& state) {
  const std::string text = read_state_text(state);
  const auto again = parse_read_state(text);
  if (!again) fuzz::fault("a written marks file does not read");
  if (*again != state) fuzz::fault("marks do not read back");
  if (read_state_text(*again) != text) fuzz::fault("marks are not written the same again");
}

void check_text(std::string_view text) {
  const auto state = parse_read_state(text);
  if (!state) return;
  check_round_trip(*state);
  const auto found = fuzz::independent_json(text);
  if (!found) return;
  const nlohmann::json& doc = *found;
  if (!doc.is_object()) fuzz::fault("marks from a text that is no object");
  std::set<NewsSource> sources;
  if (doc.contains("seen_feeds")) {
    if (!doc["seen_feeds"].is_array()) fuzz::fault("sources from a value that is no list");
    for (const auto& word : doc["seen_feeds"]) {
      if (word == "SITE") {
        sources.insert(NewsSource::Site);
      } else if (word == "STEAM") {
        sources.insert(NewsSource::Steam);
      } else {
        fuzz::fault("a source read from another word");
      }
    }
  }
  std::set<std::string> read;
  if (doc.contains("read")) {
    if (!doc["read"].is_array()) fuzz::fault("keys from a value that is no list");
    for (const auto& key : doc["read"]) {
      if (!key.is_string()) fuzz::fault("a key read from a value that is no text");
      read.insert(key.get<std::string>());
    }
  }
  if (sources != state->seen_feeds || read != state->read) fuzz::fault("marks read otherwise");
}

void check_made(std::string_view bytes) {
  if (bytes.empty()) return;
  ReadState state;
  if (bytes[0] & 1) state.seen_feeds.insert(NewsSource::Site);
  if (bytes[0] & 2) state.seen_feeds.insert(NewsSource::Steam);
  std::string_view rest = bytes.substr(1);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\xff'), rest.size());
    state.read.insert(text::utf8_lossy(rest.substr(0, end)));
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
  }
  check_round_trip(state);
}

std::string key_of(NewsSource source, const std::string& id) {
  return (source == NewsSource::Site ? "site:" : "steam:") + id;
}

void check_feeds(std::string_view steps) {
  ReadState state;
  std::set<NewsSource> seen;  // the model
  std::set<std::string> read;
  std::map<NewsSource, std::vector<FeedPost>> last;
  for (std::size_t at = 0; at < steps.size();) {
    const auto step = static_cast<std::uint8_t>(steps[at++]);
    const bool reading = (step & 0x80) != 0;
    const NewsSource source = ((reading ? step >> 4 : step) & 1) != 0 ? NewsSource::Steam : NewsSource::Site;
    bool changed = false;
    if (reading) {
      // The player opens a post: its key is added, as the launcher does.
      const auto& posts = last[source];
      if (posts.empty()) continue;
      const FeedPost& post = posts[(step & 0x0F) % posts.size()];
      changed = state.read.insert(news_read_key(post)).second;
      if (read.insert(key_of(source, post.id)).second != changed) fuzz::fault("a read mark told otherwise");
    } else {
      std::vector<FeedPost> posts;
      std::set<std::string> keys;
      for (std::size_t n = (step >> 1) & 7; n > 0 && at < steps.size(); --n) {
        const auto id = static_cast<std::uint8_t>(steps[at++]) % 16;
        FeedPost post;
        post.source = source;
        post.id = source == NewsSource::Site ? "p" + std::to_string(id) : std::to_string(id);
        keys.insert(key_of(source, post.id));
        posts.push_back(std::move(post));
      }
      const auto before_seen = seen;
      const auto before_read = read;
      if (seen.insert(source).second) {
        read.insert(keys.begin(), keys.end());
      } else {
        const std::string prefix = source == NewsSource::Site ? "site:" : "steam:";
        std::erase_if(read, [&](const std::string& key) { return key.starts_with(prefix) && !keys.contains(key); });
      }
      changed = reconcile_read_marks(state, source, posts);
      if (changed != (seen != before_seen || read != before_read)) fuzz::fault("a reconciliation told its change otherwise");
      last[source] = std::move(posts);
    }
    if (state.seen_feeds != seen || state.read != read) fuzz::fault("marks reconciled otherwise");
    for (const auto& [feed_source, posts] : last) {
      for (const FeedPost& post : posts) {
        if (news_read_key_check(state, post) == read.contains(key_of(feed_source, post.id))) fuzz::fault("a post's read mark misjudged");
      }
    }
    if (changed) check_round_trip(state);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && (data[0] & 2) != 0) {
    check_feeds(fuzz::as_text(data + 1, size - 1));
    return 0;
  }
  fuzz::either_way(data, size, check_text, check_made);
  return 0;
}
