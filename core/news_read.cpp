/*
 * Tracks which posts are read and converts that state to and from JSON text. Marks of both sources
 * share one set, kept apart by the source word at the front of the key. reconcile_read_marks
 * brings the set in line with a freshly read feed, and its result tells the caller whether the
 * state needs saving. The parser and the writer use the same two keys, so written text can be read
 * back.
 */
#include "core/news_read.hpp"

#include <fmt/format.h>

#include "core/json_record.hpp"
#include "core/json_write.hpp"

namespace kelo {

std::string_view news_source_word(NewsSource source) {
  return source == NewsSource::Site ? "site" : "steam";
}

std::string news_read_key(const FeedPost& post) {
  return fmt::format("{}:{}", news_source_word(post.source), post.id);
}

bool news_read_key_check(const ReadState& state, const FeedPost& post) {
  // Unread is the absence of a mark, so a post that joins an already seen feed is unread without
  // anything being stored for it.
  return !state.read.contains(news_read_key(post));
}

bool reconcile_read_marks(ReadState& state, NewsSource source, const std::vector<FeedPost>& posts) {
  const std::size_t seen_before = state.seen_feeds.size();
  const std::size_t read_before = state.read.size();
  std::set<std::string> keys;
  for (const auto& post : posts) keys.insert(news_read_key(post));
  // An empty first feed still marks the source as seen, so posts arriving later start out unread.
  if (!state.seen_feeds.contains(source)) {
    state.seen_feeds.insert(source);
    state.read.insert(keys.begin(), keys.end());
  } else {
    // The prefix confines the clean-up to this source: a site feed holds no Steam posts, and
    // without the test it would erase every "steam:" mark.
    const std::string prefix = fmt::format("{}:", news_source_word(source));
    std::erase_if(state.read, [&](const std::string& key) {
      return key.starts_with(prefix) && !keys.contains(key);
    });
  }
  // Comparing sizes is enough, because the first branch only adds and the second only removes. No
  // call can swap one mark for another and leave the counts equal.
  return state.seen_feeds.size() != seen_before || state.read.size() != read_before;
}

namespace {

// An array (null refused) whose elements each pass `element`.
template <class F>
json::Result<void> read_array(json::Source& src, F element) {
  auto kind = src.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind != json::Kind::Array) return tl::unexpected(src.invalid_type("a sequence"));
  if (auto r = src.enter_array(); !r) return r;
  for (;;) {
    auto more = src.next_element();
    if (!more) return tl::unexpected(std::move(more.error()));
    if (!*more) return {};
    // The first bad element fails the whole list, so a damaged file is not half accepted.
    if (auto r = element(src); !r) return r;
  }
}

json::Field<ReadState> seen_feeds_field() {
  json::Field<ReadState> f;
  f.key = "seen_feeds";
  f.presence = json::Presence::Default;
  f.read = [](ReadState& s, json::Source& src) {
    return read_array(src, [&](json::Source& e) -> json::Result<void> {
      auto kind = e.peek();
      if (!kind) return tl::unexpected(std::move(kind.error()));
      // Turned away before the codec runs, so an element that is not a string is reported as not
      // being "a news source".
      if (*kind != json::Kind::String) return tl::unexpected(e.invalid_type("a news source"));
      auto v = json::Codec<NewsSource>::read(e);
      if (!v) return tl::unexpected(std::move(v.error()));
      // Repeated names collapse in the set and are no error.
      s.seen_feeds.insert(*v);
      return {};
    });
  };
  // A missing list means an empty one, so this source history can be absent without failing the
  // parse.
  f.fill_missing = [](ReadState& s) { s.seen_feeds.clear(); };
  return f;
}

json::Field<ReadState> read_field() {
  json::Field<ReadState> f;
  f.key = "read";
  f.presence = json::Presence::Default;
  f.read = [](ReadState& s, json::Source& src) {
    return read_array(src, [&](json::Source& e) -> json::Result<void> {
      auto v = json::Codec<std::string>::read(e);
      if (!v) return tl::unexpected(std::move(v.error()));
      s.read.insert(std::move(*v));
      return {};
    });
  };
  f.fill_missing = [](ReadState& s) { s.read.clear(); };
  return f;
}

const json::Record<ReadState>& read_state_record() {
  static const json::Record<ReadState> r{"ReadState", json::UnknownKeys::Ignore,
                                         {seen_feeds_field(), read_field()}};
  return r;
}

}  // namespace

tl::expected<ReadState, std::string> parse_read_state(std::string_view text) {
  json::Source src(text);
  auto kind = src.peek();
  if (!kind) return tl::unexpected(kind.error().text());
  // Tested before read_record, so a top-level array is refused here with a message that names the
  // expected struct.
  if (*kind != json::Kind::Object) return tl::unexpected(src.invalid_type("struct ReadState").text());
  auto s = json::read_record(src, read_state_record());
  if (!s) return tl::unexpected(s.error().text());
  // Runs after the record is read; a failure here still discards the state already built.
  if (auto r = src.finish(); !r) return tl::unexpected(r.error().text());
  return std::move(*s);
}

std::string read_state_text(const ReadState& state) {
  json::Out out = json::Out::object();
  json::Out seen = json::Out::array();
  for (NewsSource s : state.seen_feeds)  // the set's order is SITE before STEAM
    seen.push_back(std::string(enum_names(json::Tag<NewsSource>{})[static_cast<std::size_t>(s)]));
  json::Out read = json::Out::array();
  for (const auto& key : state.read) read.push_back(key);  // byte-wise ascending
  out["seen_feeds"] = std::move(seen);
  out["read"] = std::move(read);
  return json::to_pretty_text(out);
}

}  // namespace kelo
