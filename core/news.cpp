/*
 * Reads a signed news feed into posts ready to show. read_news_feed has the body verified, decodes
 * its data into the Raw structs and passes each through the converter for its source, which checks
 * it and builds a FeedPost. One post that fails rejects the whole feed, while an unusable Steam
 * image is merely dropped and counted. The posts are then checked for repeated ids, sorted and cut
 * to the limit. The lookup functions at the end rely on the "en" text that both converters
 * guarantee.
 */
#include "core/news.hpp"

#include <algorithm>
#include <set>

#include "core/news_links.hpp"
#include "core/text.hpp"
#include "core/utc_timestamp.hpp"
#include "core/utf8.hpp"

namespace kelo {

namespace {

struct RawText {
  std::string title;
  std::string summary;
  std::string url;
  bool untranslated = false;
};
inline const json::Record<RawText>& describe(json::Tag<RawText>) {
  static const json::Record<RawText> r{"RawText", json::UnknownKeys::Ignore, {
      json::required("title", &RawText::title),
      json::required("summary", &RawText::summary),
      json::required("url", &RawText::url),
      json::required("untranslated", &RawText::untranslated),
  }};
  return r;
}

struct RawSitePost {
  std::string id;
  std::string date;
  std::optional<std::string> cover;
  std::map<std::string, RawText> texts;
};
inline const json::Record<RawSitePost>& describe(json::Tag<RawSitePost>) {
  static const json::Record<RawSitePost> r{"RawSitePost", json::UnknownKeys::Ignore, {
      json::required("id", &RawSitePost::id),
      json::required("date", &RawSitePost::date),
      json::optional("cover", &RawSitePost::cover),
      json::required("texts", &RawSitePost::texts),
  }};
  return r;
}

struct RawSite {
  std::vector<RawSitePost> news;
};
inline const json::Record<RawSite>& describe(json::Tag<RawSite>) {
  static const json::Record<RawSite> r{"RawSite", json::UnknownKeys::Ignore, {
      json::required("news", &RawSite::news),
  }};
  return r;
}

}  // namespace

// A Steam post's `image`: whether the key is there at all (a null one included), and its text.
struct SteamImageKey {
  bool present = false;
  std::optional<std::string> url;
};

}  // namespace kelo

// Runs for a key that is there, so it marks it present even when its value is null and url stays
// empty. The specialization has to stand before the RawSteamPost record, whose use of
// SteamImageKey would otherwise instantiate the general Codec.
template <>
struct kelo::json::Codec<kelo::SteamImageKey> {
  static std::string expected() { return "a string"; }
  static Result<kelo::SteamImageKey> read(Source& s) {
    auto url = Codec<std::optional<std::string>>::read(s);
    if (!url) return tl::unexpected(std::move(url.error()));
    return kelo::SteamImageKey{true, std::move(*url)};
  }
};

namespace kelo {

namespace {

struct RawSteamPost {
  std::string id;
  std::string title;
  std::string date;
  std::string url;
  SteamImageKey image;
};
inline const json::Record<RawSteamPost>& describe(json::Tag<RawSteamPost>) {
  static const json::Record<RawSteamPost> r{"RawSteamPost", json::UnknownKeys::Ignore, {
      json::required("id", &RawSteamPost::id),
      json::required("title", &RawSteamPost::title),
      json::required("date", &RawSteamPost::date),
      json::required("url", &RawSteamPost::url),
      json::with_default("image", &RawSteamPost::image, SteamImageKey{}),
  }};
  return r;
}

struct RawSteam {
  std::vector<RawSteamPost> news;
};
inline const json::Record<RawSteam>& describe(json::Tag<RawSteam>) {
  static const json::Record<RawSteam> r{"RawSteam", json::UnknownKeys::Ignore, {
      json::required("news", &RawSteam::news),
  }};
  return r;
}

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Labels of a-z and 0-9 joined by single "-", 1 to 100 bytes.
bool is_site_post_id(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  // Counts the characters since the last dash. A zero at a dash means a leading or doubled one, as
  // in "-a" or "a--b", and a zero at the end means a trailing one, so "patch-1" passes and
  // "patch-" does not.
  std::size_t label = 0;
  for (char c : id) {
    if (c == '-') {
      if (label == 0) return false;
      label = 0;
    } else if (is_lower_alnum(c)) {
      ++label;
    } else {
      return false;
    }
  }
  return label > 0;
}

// The id stays text and is not converted, so leading zeros survive and no number can overflow.
bool is_steam_post_id(std::string_view id) {
  return !id.empty() && id.size() <= 20 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Covers the control characters, the line and paragraph separators, and the Unicode direction
// marks, embeddings, overrides and isolates, which can change the order in which nearby text is
// shown. Tab and line feed are among the controls, so accepted text has neither inside it.
bool is_forbidden_text_char(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
}

// Builds a site post, or gives none as soon as one rule fails. The "en" text sets the host that
// every other link and the cover must share.
std::optional<FeedPost> site_post_from_raw(RawSitePost raw, std::uint64_t version) {
  if (!is_site_post_id(raw.id)) return std::nullopt;
  // The cover is tied to the feed version: a version 1 post must not have one, a version 2 post
  // must.
  if (raw.cover.has_value() != (version >= 2)) return std::nullopt;
  // Has to come before the checks below, since check_news_text refuses the separators that are
  // replaced here.
  for (auto& [key, t] : raw.texts) {
    t.title = unwrap_line_separators(t.title);
    t.summary = unwrap_line_separators(t.summary);
  }
  const auto en = raw.texts.find("en");
  // "en" is the text other languages fall back to, so it must exist and be a real text, not one
  // marked untranslated.
  if (en == raw.texts.end() || en->second.untranslated) return std::nullopt;
  const auto en_host = check_news_url(en->second.url);
  if (!en_host) return std::nullopt;
  // Copied, because the loop below moves every url out of raw.texts, the "en" one included, and a
  // view into it would not outlast that.
  const std::string host(*en_host);

  FeedPost post;
  for (auto& [key, t] : raw.texts) {
    if (!is_language_key(key)) return std::nullopt;
    if (!check_news_text(t.title, 300) || !check_news_text(t.summary, 600)) return std::nullopt;
    // The host is checked while t.url still holds its text; the emplace below moves it away.
    const auto link_host = check_news_url(t.url);
    if (!link_host || *link_host != host) return std::nullopt;
    post.texts.emplace(key, FeedText{std::string(text::trim_unicode_space(t.title)),
                                     std::string(text::trim_unicode_space(t.summary)),
                                     std::move(t.url), t.untranslated});
  }
  if (raw.cover) {
    const auto cover_host = check_news_url(*raw.cover);
    if (!cover_host || *cover_host != host) return std::nullopt;
  }
  const auto date = parse_utc_timestamp(raw.date);
  if (!date) return std::nullopt;
  post.source = NewsSource::Site;
  post.id = std::move(raw.id);
  post.cover = std::move(raw.cover);
  post.date = *date;
  return post;
}

// Builds a Steam post, whose only text is "en" with an empty summary. The title, link and date
// must all pass, or there is no post.
std::optional<FeedPost> steam_post_from_raw(RawSteamPost raw, std::uint64_t version,
                                            std::uint64_t& dropped_images) {
  if (!is_steam_post_id(raw.id)) return std::nullopt;
  if (!check_news_text(raw.title, 300)) return std::nullopt;
  const auto host = check_news_url(raw.url);
  if (!host || !is_steam_news_host(*host)) return std::nullopt;
  // This tests the key and not its value: a version 2 post without a picture must still carry a
  // null image, and a version 1 post must not have the key at all.
  if (raw.image.present != (version >= 2)) return std::nullopt;
  std::optional<std::string> cover;
  // An image with a bad link or on another host costs the post its cover, not its place in the
  // feed.
  if (raw.image.url) {
    const auto image_host = check_news_url(*raw.image.url);
    if (image_host && is_steam_image_host(*image_host)) {
      cover = std::move(raw.image.url);
    } else {
      ++dropped_images;
    }
  }
  const auto date = parse_utc_timestamp(raw.date);
  if (!date) return std::nullopt;
  FeedPost post;
  post.source = NewsSource::Steam;
  post.id = std::move(raw.id);
  post.cover = std::move(cover);
  post.date = *date;
  post.texts.emplace("en", FeedText{std::string(text::trim_unicode_space(raw.title)), std::string(),
                                    std::move(raw.url), false});
  return post;
}

}  // namespace

// A failed verification passes on its own error; whatever goes wrong after it is BadData. No
// partial feed is returned.
tl::expected<NewsFeed, FeedError> read_news_feed(NewsSource source, std::string_view body,
                                                 std::string_view key) {
  const std::string_view kind = source == NewsSource::Site ? "news" : "steam-news";
  auto feed = verify_feed(body, key, kind, FeedVersions{1, 2});
  if (!feed) return tl::unexpected(feed.error());

  NewsFeed out;
  out.published_at = feed->published_at;
  if (source == NewsSource::Site) {
    auto data = json::from_value<RawSite>(feed->data);
    if (!data) return tl::unexpected(FeedError::BadData);
    for (auto& raw : data->news) {
      auto post = site_post_from_raw(std::move(raw), feed->version);
      if (!post) return tl::unexpected(FeedError::BadData);
      out.posts.push_back(std::move(*post));
    }
  } else {
    auto data = json::from_value<RawSteam>(feed->data);
    if (!data) return tl::unexpected(FeedError::BadData);
    for (auto& raw : data->news) {
      auto post = steam_post_from_raw(std::move(raw), feed->version, out.dropped_images);
      if (!post) return tl::unexpected(FeedError::BadData);
      out.posts.push_back(std::move(*post));
    }
  }

  // The views point into out.posts, so this check has to end before the sort moves the posts.
  // Running ahead of the cut, it also rejects a repeated id among posts that would be dropped.
  std::set<std::string_view> ids;
  for (const auto& post : out.posts) {
    if (!ids.insert(post.id).second) return tl::unexpected(FeedError::BadData);
  }
  // Newest first; posts with the same date keep the feed's order. Sorting before the resize is
  // what makes the cut remove the oldest.
  std::stable_sort(out.posts.begin(), out.posts.end(),
                   [](const FeedPost& a, const FeedPost& b) { return a.date > b.date; });
  if (out.posts.size() > kMaxNewsPosts) out.posts.resize(kMaxNewsPosts);
  return out;
}

// Picks the post's text in the wanted language, or "en" when that is absent or marked
// untranslated. The flag reports a fallback only for site posts: a Steam post has no other text,
// so its English is not flagged. The result points into the post, which must outlive it.
NewsTextRef news_post_text_ref(const FeedPost& post, Language language) {
  const auto own = post.texts.find(std::string(language_code(language)));
  if (own != post.texts.end() && !own->second.untranslated) return {&own->second, false};
  const bool fallback = post.source == NewsSource::Site && language != Language::En;
  return {&post.texts.at("en"), fallback};
}

std::string news_post_link(const FeedPost& post, Language language) {
  return news_post_text_ref(post, language).text->url;
}

// The limit counts decoded characters after trimming, not bytes: 300 two-byte letters fit a limit
// of 300. Text that is nothing but white space fails as empty.
bool check_news_text(std::string_view text, std::size_t max_chars) {
  const auto chars = utf8::decode(text::trim_unicode_space(text));
  if (chars.empty() || chars.size() > max_chars) return false;
  return std::none_of(chars.begin(), chars.end(), is_forbidden_text_char);
}

// Accepts two or three lower-case letters, optionally followed by a dash and 2 to 8 lower-case
// letters or digits. "en" and "pt-br" pass; "pt-BR" fails on its capitals, and a second dash fails
// because the rest may not contain one.
bool is_language_key(std::string_view key) {
  const std::size_t dash = key.find('-');
  const std::string_view first = key.substr(0, dash);
  if (first.size() < 2 || first.size() > 3) return false;
  if (!std::all_of(first.begin(), first.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return false;
  if (dash == std::string_view::npos) return true;
  const std::string_view rest = key.substr(dash + 1);
  return rest.size() >= 2 && rest.size() <= 8 && std::all_of(rest.begin(), rest.end(), is_lower_alnum);
}

// Each separator becomes one space, so the character count that check_news_text limits changes
// only through its trimming of the ends.
std::string unwrap_line_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : utf8::decode(text)) utf8::append(out, (c == 0x2028 || c == 0x2029) ? U' ' : c);
  return out;
}

}  // namespace kelo
