/*
 * Checks which links, hosts and pictures the news code accepts. check_news_url is the strict test
 * and returns the host, while check_link_bytes looks only at length and bytes. The Steam host
 * checks and drop_off_site_posts then decide by domain, and sniff_image_type tells a picture's
 * format from its first bytes. Most tests are tables that put accepted values beside near misses.
 */
#include "core/news_links.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(CheckNewsUrl, Table) {
  const std::string path_2048 = "https://kelo.example/" + std::string(2048 - 21, 'p');
  const std::string path_2049 = path_2048 + "p";
  // Stops the test if that sum is off, since the two length rows would no longer sit on the
  // border.
  ASSERT_EQ(path_2048.size(), 2048u);
  struct Case {
    std::string url;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"https://kelo.example", "kelo.example"},
      {"https://kelo.example/news?id=1", "kelo.example"},
      {"https://kelo.example?x=/y", "kelo.example"},
      {"https://192.0.2.1/x", "192.0.2.1"},
      {"https://a-b.c9.example/", "a-b.c9.example"},
      {path_2048, "kelo.example"},
      {path_2049, std::nullopt},
      {"https://Kelo.example/", std::nullopt},      // a capital in the host
      {"https://kelo.example/Path", "kelo.example"},  // capitals after the host are fine
      {"HTTPS://kelo.example/", std::nullopt},
      {"https://kelo.example:443/", std::nullopt},  // a port
      {"https://user@kelo.example/", std::nullopt},
      {"https://kelo.example/#top", std::nullopt},  // a fragment
      {"http://kelo.example/", std::nullopt},
      {"https://kelo.example/caf\xC3\xA9", std::nullopt},  // non-ASCII in the path
      {"https://kelo.example/a b", std::nullopt},
      {"https://kelo.example/a\"b", std::nullopt},
      {"https://kelo.example/a\\b", std::nullopt},
      {"https://kelo.example/a\x7F", std::nullopt},
      {"https://kelo.example/\t", std::nullopt},
      {"https://kelo.example./", std::nullopt},  // trailing dot
      {"https://kelo..example/", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://", std::nullopt},
      {"https:/", std::nullopt},
      {"", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https://kelo_example/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = check_news_url(c.url);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.host) << c.url;
  }
}

TEST(CheckLinkBytes, TheRulesForEveryOpenedLink) {
  EXPECT_TRUE(check_link_bytes("steam://rungameid/221100"));
  EXPECT_TRUE(check_link_bytes(std::string(2048, 'a')));
  EXPECT_FALSE(check_link_bytes(std::string(2049, 'a')));
  EXPECT_FALSE(check_link_bytes(""));
  for (const char* bad : {"a b", "a\nb", "a#b", "a\"b", "a\\b", "a\x7F", "\xC3\xA9"}) {
    EXPECT_FALSE(check_link_bytes(bad)) << bad;
  }
}

TEST(SteamHosts, NewsLinksAndPictures) {
  for (const char* host : {"steamcommunity.com", "www.steamcommunity.com", "store.steampowered.com",
                           "help.steampowered.com", "steamcdn-a.akamaihd.net"}) {
    EXPECT_TRUE(is_steam_news_host(host)) << host;
  }
  // A name must match at a dot, so "evilsteamcommunity.com" fails. The bare steampowered.com is
  // refused although its subdomains above pass, and steamcdn-a.akamaihd.net counts only as an
  // exact host.
  for (const char* host : {"steampowered.com", "evilsteamcommunity.com", "steamcommunity.com.evil",
                           "x.steamcdn-a.akamaihd.net", "akamaihd.net"}) {
    EXPECT_FALSE(is_steam_news_host(host)) << host;
  }
  // Picture hosts may sit several labels below steamstatic.com, but the bare domain does not
  // count.
  EXPECT_TRUE(is_steam_image_host("clan.akamai.steamstatic.com"));
  EXPECT_TRUE(is_steam_image_host("shared.fastly.steamstatic.com"));
  EXPECT_FALSE(is_steam_image_host("steamstatic.com"));
  EXPECT_FALSE(is_steam_image_host("evilsteamstatic.com"));
}

FeedPost site_post(std::string id, std::vector<std::string> urls, std::optional<std::string> cover = std::nullopt) {
  FeedPost p;
  p.id = std::move(id);
  p.source = NewsSource::Site;
  p.cover = std::move(cover);
  const char* keys[] = {"en", "de", "ru"};
  // Each URL goes under its own language, so a post can have at most three; a fourth would read
  // past keys.
  for (std::size_t i = 0; i < urls.size(); ++i) p.texts[keys[i]] = FeedText{"T", "S", urls[i], false};
  return p;
}

std::vector<std::string> ids(const std::vector<FeedPost>& posts) {
  std::vector<std::string> out;
  for (const auto& p : posts) out.push_back(p.id);
  return out;
}

TEST(DropOffSitePosts, SiteDomainRule) {
  FeedPost steam;
  steam.id = "9";
  steam.source = NewsSource::Steam;
  steam.texts["en"] = FeedText{"T", "", "https://store.steampowered.com/x", false};
  // All links of a site post and its cover must be on the site's domain; one stray link or cover
  // removes the whole post. The Steam post is exempt and stays in each row.
  const std::vector<FeedPost> posts = {
      site_post("same", {"https://news.kelo.example/a"}),
      site_post("sibling", {"https://www.kelo.example/a", "https://kelo.example/b"}, "https://img.kelo.example/c"),
      site_post("lookalike", {"https://evilkelo.example/a"}),
      site_post("cover-off", {"https://kelo.example/a"}, "https://cdn.other.example/c"),
      site_post("one-link-off", {"https://kelo.example/a", "https://other.example/b"}),
      steam,
  };
  struct Case {
    std::optional<std::string> site;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {std::nullopt, ids(posts)},
      {"not a url", ids(posts)},
      {"https://www.kelo.example/", {"same", "sibling", "9"}},
      {"https://kelo.example", {"same", "sibling", "9"}},
      {"https://example", ids(posts)},  // fewer than two dots: the whole host is the domain
      {"https://a.b.other.example/", {"9"}},
  };
  for (const auto& c : cases) {
    // The posts are removed in place, so each row works on its own copy.
    auto copy = posts;
    const std::size_t removed = drop_off_site_posts(copy, c.site);
    EXPECT_EQ(ids(copy), c.kept) << c.site.value_or("none");
    EXPECT_EQ(removed, posts.size() - c.kept.size());
  }
}

TEST(SniffImageType, MagicBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::optional<std::string> type;
  };
  // The s suffix keeps zero bytes; as a plain C string the RIFF rows with zeros would end after
  // four bytes. PNG needs all eight signature bytes, JPEG three. For WebP the four bytes after
  // RIFF hold a size and may have any value, but the name after them must be complete.
  const Case cases[] = {
      {"\xFF\xD8"s, std::nullopt},
      {"\xFF\xD8\xFF"s, "image/jpeg"},
      {"\xFF\xD8\xFF\xE0rest"s, "image/jpeg"},
      {"\x89PNG\r\n\x1A\n"s, "image/png"},
      {"\x89PNG\r\n\x1A"s, std::nullopt},
      {"GIF89a"s, "image/gif"},
      {"GIF87a..."s, "image/gif"},
      {"GIF88a"s, std::nullopt},
      {"GIF8"s, std::nullopt},
      {"RIFF\x00\x00\x00\x00WEBP"s, "image/webp"},
      {"RIFF\x24\x08\x00\x00WAVEfmt "s, std::nullopt},  // a RIFF of another format
      {"RIFF\x00\x00\x00\x00WEB"s, std::nullopt},
      {""s, std::nullopt},
      {"<svg>"s, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = sniff_image_type(c.bytes);
    // Prints the length, since the bytes themselves may be unprintable.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.type) << c.bytes.size();
  }
}

}  // namespace
}  // namespace kelo
