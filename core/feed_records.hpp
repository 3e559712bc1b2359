// What the interface shows of the community's feeds and of the player's accounts: the news with
// its posts and sources, the site sign-in and the Steam account. The weather, played time and
// staff records are written from their own headers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/feed.hpp"
#include "core/json_out.hpp"
#include "core/news.hpp"
#include "core/played_staff.hpp"
#include "core/weather.hpp"

namespace kelo {

struct NewsText {
  std::string title;
  std::string summary;
  bool fallback = false;  // the English text stands in for a missing translation
  friend bool operator==(const NewsText&, const NewsText&) = default;
};

struct NewsPost {
  std::string id;
  NewsSource source = NewsSource::Site;
  std::uint64_t date = 0;  // Unix seconds
  NewsText en, ru, uk, pl, cs, de;
  std::optional<std::string> cover;  // the cached picture's name
  bool unread = false;
  friend bool operator==(const NewsPost&, const NewsPost&) = default;
};

struct NewsSourceState {
  bool loaded = false;    // a document of this source is held
  bool outdated = false;  // the last refresh brought no new valid document
  std::optional<FeedError> problem;
  friend bool operator==(const NewsSourceState&, const NewsSourceState&) = default;
};

struct NewsView {
  std::vector<NewsPost> posts;  // newest first
  NewsSourceState site;
  NewsSourceState steam;
  bool loading = false;
  friend bool operator==(const NewsView&, const NewsView&) = default;
};

// The post as the interface shows it: its text in each of the six languages (the English text
// where a site post has none of its own), its cover and its read mark.
NewsPost news_post_view(const FeedPost& post, std::optional<std::string> cover, bool unread);

// Newest first; on equal dates site posts before Steam posts, otherwise in the order given.
void sort_news_posts(std::vector<NewsPost>& posts);

enum class SignInState : std::uint8_t { SignedOut, SignedIn };
enum class SignInProblem : std::uint8_t { Denied, Failed };

std::span<const std::string_view> enum_names(json::Tag<SignInState>);
std::span<const std::string_view> enum_names(json::Tag<SignInProblem>);

struct SignInStatus {
  bool available = false;  // the site's address is configured
  SignInState state = SignInState::SignedOut;
  std::optional<SignInProblem> problem;  // how the last attempt failed
  friend bool operator==(const SignInStatus&, const SignInStatus&) = default;
};

struct SteamAccount {
  std::string id;  // SteamID64 in decimal
  std::optional<std::string> name;
  std::optional<std::string> avatar;  // a data URL
  bool verified = false;              // confirmed by the community site
  friend bool operator==(const SteamAccount&, const SteamAccount&) = default;
};

void write_members(json::Members& m, const NewsText& t);
void write_members(json::Members& m, const NewsPost& p);
void write_members(json::Members& m, const NewsSourceState& s);
void write_members(json::Members& m, const NewsView& v);
void write_members(json::Members& m, const SignInStatus& s);
void write_members(json::Members& m, const SteamAccount& a);
void write_members(json::Members& m, const Weather& w);
void write_members(json::Members& m, const Played& p);
void write_members(json::Members& m, const StaffView& s);

}  // namespace kelo
