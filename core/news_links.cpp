/*
 * Judges URLs and picture bytes taken from news posts, and removes site posts that lead off the
 * site. check_news_url is the base: it applies the byte rules and yields the bare host, which the
 * host predicates then compare with fixed domains. drop_off_site_posts runs the same check on the
 * site address and on the posts' links, so both sides are compared in one lower-case form.
 */
#include "core/news_links.hpp"

#include <algorithm>

namespace kelo {

namespace {

constexpr std::size_t kMaxUrlBytes = 2048;
constexpr std::string_view kScheme = "https://";

// Steam's public hosts.
constexpr std::string_view kSteamCommunityDomain = "steamcommunity.com";
constexpr std::string_view kSteamStoreDomain = "steampowered.com";
constexpr std::string_view kSteamStoreCdnAssetHost = "steamcdn-a.akamaihd.net";
constexpr std::string_view kSteamImageCdnDomain = "steamstatic.com";

bool is_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// `host` ends with "." followed by `domain`.
bool is_subdomain_of(std::string_view host, std::string_view domain) {
  // The length test keeps the index in range and rules out the domain itself. The dot test refuses
  // lookalikes: "notsteamstatic.com" ends with "steamstatic.com", but the character before it is
  // "t".
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool on_domain(std::string_view host, std::string_view domain) {
  return host == domain || is_subdomain_of(host, domain);
}

}  // namespace

bool check_link_bytes(std::string_view url) {
  if (url.empty() || url.size() > kMaxUrlBytes) return false;
  return std::none_of(url.begin(), url.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x80 || c <= 0x20 || c == 0x7F || c == '"' || c == '#' || c == '\\';
  });
}

std::optional<std::string_view> check_news_url(std::string_view url) {
  if (!check_link_bytes(url)) return std::nullopt;
  if (url.size() < kScheme.size() || !url.starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = url.substr(kScheme.size());
  // With no "/" or "?" the whole rest is the host. A port or user name stays in this slice, where
  // its ":" or "@" fails the label loop.
  const std::string_view host = rest.substr(0, rest.find_first_of("/?"));
  if (host.empty()) return std::nullopt;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return std::nullopt;
      label = 0;
    } else if (is_label_char(c)) {
      ++label;
    } else {
      return std::nullopt;
    }
  }
  // The loop notices an empty label only at the next dot, so a trailing dot is caught here.
  if (label == 0) return std::nullopt;
  return host;
}

bool is_steam_news_host(std::string_view host) {
  // The bare community domain passes, but the bare store domain does not: only its subdomains do.
  return on_domain(host, kSteamCommunityDomain) || is_subdomain_of(host, kSteamStoreDomain) ||
         host == kSteamStoreCdnAssetHost;
}

bool is_steam_image_host(std::string_view host) { return is_subdomain_of(host, kSteamImageCdnDomain); }

std::size_t drop_off_site_posts(std::vector<FeedPost>& posts, const std::optional<std::string>& site_address) {
  if (!site_address) return 0;
  const auto site_host = check_news_url(*site_address);
  if (!site_host) return 0;
  std::string_view domain = *site_host;
  if (const std::size_t last = domain.rfind('.'); last != std::string_view::npos && last > 0) {
    if (const std::size_t before = domain.rfind('.', last - 1); before != std::string_view::npos) {
      domain.remove_prefix(before + 1);
    }
  }
  auto link_on_site = [&](std::string_view url) {
    const auto host = check_news_url(url);
    return host && on_domain(*host, domain);
  };
  const auto removed = std::remove_if(posts.begin(), posts.end(), [&](const FeedPost& post) {
    if (post.source == NewsSource::Steam) return false;
    // One off-site link in any language removes the whole post, even if that text would not be the
    // one shown.
    for (const auto& [key, text] : post.texts) {
      if (!link_on_site(text.url)) return true;
    }
    return post.cover && !link_on_site(*post.cover);
  });
  // remove_if only moves the kept posts forward, in their old order, so the tail has to be counted
  // before erase cuts it off.
  const auto count = static_cast<std::size_t>(posts.end() - removed);
  posts.erase(removed, posts.end());
  return count;
}

std::optional<std::string_view> sniff_image_type(std::string_view b) {
  if (b.size() < 3) return std::nullopt;
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.size() >= 8 && b.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return "image/png";
  if (b.size() < 6) return std::nullopt;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF chunk size and vary. RIFF also wraps other formats, so the tag at
  // offset 8 decides.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

}  // namespace kelo
