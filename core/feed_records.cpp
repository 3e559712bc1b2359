/*
 * Shapes news posts for the interface and defines how the news and account records are written as
 * JSON. A FeedPost becomes a NewsPost with its text resolved for all six languages, so the
 * interface can switch language without asking again. The lists are then ordered by date, and the
 * write_members overloads nest: a view writes its posts, and a post writes its texts.
 */
#include "core/feed_records.hpp"

#include <algorithm>

namespace kelo {
namespace {

NewsText text_in(const FeedPost& post, Language language) {
  const NewsTextRef ref = news_post_text_ref(post, language);
  return {ref.text->title, ref.text->summary, ref.fallback};
}

}  // namespace

NewsPost news_post_view(const FeedPost& post, std::optional<std::string> cover, bool unread) {
  // The values are matched to the fields of NewsPost by position. All six texts have the same
  // type, so swapping two languages would still compile and show the wrong one.
  return {post.id,
          post.source,
          post.date,
          text_in(post, Language::En),
          text_in(post, Language::Ru),
          text_in(post, Language::Uk),
          text_in(post, Language::Pl),
          text_in(post, Language::Cs),
          text_in(post, Language::De),
          std::move(cover),
          unread};
}

void sort_news_posts(std::vector<NewsPost>& posts) {
  // The stable sort keeps the given order for posts that tie on both date and source.
  std::stable_sort(posts.begin(), posts.end(), [](const NewsPost& a, const NewsPost& b) {
    if (a.date != b.date) return a.date > b.date;
    // True only for Site before Steam, so two posts of one source compare as equal, as a strict
    // ordering needs. With dates 50 Steam, 70 Steam and 50 Site, the result is 70 Steam, 50 Site,
    // 50 Steam.
    return a.source == NewsSource::Site && b.source == NewsSource::Steam;
  });
}

std::span<const std::string_view> enum_names(json::Tag<SignInState>) {
  // Position i names the enumerator with value i, so a reordered enum needs this list reordered
  // too.
  static constexpr std::string_view names[] = {"SIGNED_OUT", "SIGNED_IN"};
  return names;
}

std::span<const std::string_view> enum_names(json::Tag<SignInProblem>) {
  static constexpr std::string_view names[] = {"DENIED", "FAILED"};
  return names;
}

void write_members(json::Members& m, const NewsText& t) {
  m("title", t.title)("summary", t.summary)("fallback", t.fallback);
}

void write_members(json::Members& m, const NewsPost& p) {
  m("id", p.id)("source", p.source)("date", p.date);
  m("en", p.en)("ru", p.ru)("uk", p.uk)("pl", p.pl)("cs", p.cs)("de", p.de);
  m("cover", p.cover)("unread", p.unread);
}

void write_members(json::Members& m, const NewsSourceState& s) {
  m("loaded", s.loaded)("outdated", s.outdated)("problem", s.problem);
}

void write_members(json::Members& m, const NewsView& v) {
  m("posts", v.posts)("site", v.site)("steam", v.steam)("loading", v.loading);
}

void write_members(json::Members& m, const SignInStatus& s) {
  m("available", s.available)("state", s.state)("problem", s.problem);
}

void write_members(json::Members& m, const SteamAccount& a) {
  m("id", a.id)("name", a.name)("avatar", a.avatar)("verified", a.verified);
}

void write_members(json::Members& m, const Weather& w) {
  m("temperature", w.temperature)("sky", w.sky)("wind", w.wind)("observed_at", w.observed_at);
}

void write_members(json::Members& m, const Played& p) { m("seconds", p.seconds)("last_seen", p.last_seen); }

void write_members(json::Members& m, const StaffView& s) {
  m("superadmin", s.superadmin)("categories", s.categories)("actions", s.actions);
}

}  // namespace kelo
