// Rules for links and pictures that come from outside documents: which URLs are acceptable at
// all, which hosts each news feed may point to, and how a downloaded picture is recognized.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/news.hpp"

namespace kelo {

// The byte rules of links read from news posts (stricter than what the desktop opener takes): at
// most 2048 bytes, ASCII only, not empty, no control characters or space, no DEL, no double
// quote, no "#" and no backslash.
bool check_link_bytes(std::string_view url);

// The host of an acceptable news URL (a slice of `url`): the link bytes rule, the prefix
// "https://", then a host of non-empty dot-separated labels of a-z, 0-9 and "-" up to the first
// "/" or "?" (so no capitals, port, user name or trailing dot). Nothing otherwise.
std::optional<std::string_view> check_news_url(std::string_view url);

// Hosts a Steam news link may point to: the Steam community domain and its subdomains, the
// subdomains of the Steam store domain, and the store's asset host on its CDN provider.
bool is_steam_news_host(std::string_view host);

// Hosts a Steam news picture may come from: subdomains of Steam's image CDN domain.
bool is_steam_image_host(std::string_view host);

// Removes the site posts that have a link or a cover off the site's domain (the last two labels
// of the site address's host); keeps every Steam post. Nothing is removed without a usable site
// address. Returns how many posts were removed.
std::size_t drop_off_site_posts(std::vector<FeedPost>& posts, const std::optional<std::string>& site_address);

// "image/jpeg", "image/png", "image/gif" or "image/webp" by the first bytes, or nothing.
std::optional<std::string_view> sniff_image_type(std::string_view bytes);

}  // namespace kelo
