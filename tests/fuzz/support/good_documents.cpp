/*
 * Builds JSON texts together with the values they must read to, taking each choice from a Draw.
 * Catalogs and passports take two steps, first the values and then a text written from them, while
 * the feed makers produce both at once and return them in one struct. The texts come back
 * unsigned. Since the functions advance the Draw they are given, the order of draws is part of
 * what an input means: one more draw shifts everything after it.
 */
#include "tests/fuzz/support/good_documents.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "tests/fuzz/support/fuzz_signer.hpp"

namespace kelo::fuzz {

namespace {

using nlohmann::json;

constexpr const char* names[] = {"Main", "Café Noir", "Сервер 2", "東京 night", "a\\b", "x",
                                 "sixty-four characters of a name: the longest that one may have.."};
constexpr const char* hosts[] = {"main.example.org", "10.0.0.1", "::1", "2001:db8::5", "a-b.example"};
// No tail starts with a digit, so ids with different numbers cannot meet: number 1 with X9 gives
// s1X9, never s19.
constexpr const char* id_tails[] = {"", "-eu", "_b", "X9"};
// A title as written, and as the reader keeps it (trimmed).
struct Title {
  const char* written;
  const char* kept;
};
constexpr Title titles[] = {{"T", "T"},
                            {"Update 1.25", "Update 1.25"},
                            {"Обновление", "Обновление"},
                            {"  spaced  ", "spaced"},
                            {"party \xF0\x9F\x8E\x89", "party \xF0\x9F\x8E\x89"}};

// Stays within 1 to 65535, never 0: a draw of 65534 gives 65535, and 65535 wraps round to 1.
std::uint16_t port(Draw& draw) { return static_cast<std::uint16_t>(1 + draw.number(2) % 65535); }

// The shift brings in small numbers as well as huge ones: mode 60 leaves 4 bits, so 0 to 15, while
// mode 64 shifts by nothing. Spent input gives mode 0 and so "0".
std::string decimal(Draw& draw) {
  const std::uint8_t mode = draw.byte();
  if (mode == 0) return "0";
  if (mode == 1) return std::to_string(std::numeric_limits<std::uint64_t>::max());
  return std::to_string(draw.number(8) >> (mode % 64));
}

// A moment between 2001 and 2033.
std::uint64_t moment(Draw& draw) { return 1'000'000'000 + draw.number(4) % 1'000'000'000; }

// Wraps data in the frame that the news, world and status feeds share. Without an instance the key
// is left out, not written as null.
json header(std::string_view kind, std::uint64_t version, std::optional<std::string_view> instance,
            std::uint64_t observed_at, std::uint64_t published_at, json data) {
  json out = json::object();
  out["schema"] = kind;
  out["version"] = version;
  if (instance) out["instance"] = *instance;
  out["observedAt"] = utc_text(observed_at);
  out["publishedAt"] = utc_text(published_at);
  out["data"] = std::move(data);
  return out;
}

}  // namespace

std::string utc_text(std::uint64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (gmtime_r(&t, &parts) == nullptr) fault("no calendar time");
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (n == 0) fault("no calendar time");
  return std::string(text, n);
}

Server good_catalog_server(Draw& draw, std::size_t number) {
  Server s;
  s.id = "s" + std::to_string(number) + draw.pick(id_tails);
  s.name = draw.pick(names);
  s.host = draw.pick(hosts);
  s.port = port(draw);
  s.query_port = port(draw);
  s.passport_key = public_key_text();
  s.passport_url = "https://data.example/" + s.id + "/pointer.json";
  s.min_passport_revision = draw.byte();
  // Bit 0 draws a grace time, which may happen to equal the default; a showcase key needs bits 1
  // and 2 together. Flags 7 give both, flags 2 neither.
  const std::uint8_t flags = draw.byte();
  if (flags & 1) s.update_grace_minutes = draw.byte();
  if ((flags & 6) == 6) s.showcase_key = public_key_text();
  return s;
}

std::string good_catalog_text(Draw& draw, std::uint64_t revision, std::uint64_t expires_at,
                              const std::vector<Server>& servers) {
  json list = json::array();
  for (const Server& s : servers) {
    // A grace time equal to the default is left out of the text, so the reader has to supply it.
    const bool grace = s.update_grace_minutes != default_update_grace_minutes;
    // The array form gives its values in order and may leave off only what comes last.
    if ((draw.byte() & 1) != 0 && (grace || !s.showcase_key)) {
      // Position alone tells these values apart. Grace is the ninth and the showcase key the
      // tenth, so a showcase key without a written grace would land in the wrong place; such a
      // server takes the object form. The passport address and key must be set, as
      // good_catalog_server does.
      json entry = {s.id, s.name, s.host, s.port, s.query_port, *s.passport_url, *s.passport_key,
                    s.min_passport_revision};
      if (grace) entry.push_back(s.update_grace_minutes);
      if (s.showcase_key) entry.push_back(*s.showcase_key);
      list.push_back(std::move(entry));
      continue;
    }
    json entry = {{"id", s.id},
                  {"name", s.name},
                  {"host", s.host},
                  {"port", s.port},
                  {"query_port", s.query_port},
                  {"passport_url", *s.passport_url},
                  {"passport_key", *s.passport_key},
                  {"min_passport_revision", s.min_passport_revision}};
    if (grace) entry["update_grace_minutes"] = s.update_grace_minutes;
    if (s.showcase_key) entry["showcase_key"] = *s.showcase_key;
    list.push_back(std::move(entry));
  }
  const json doc = {{"schema", 1}, {"revision", revision}, {"expires_at", expires_at}, {"servers", std::move(list)}};
  // Indented by two or compact, so the reader meets both layouts.
  return doc.dump((draw.byte() & 1) != 0 ? 2 : -1);
}

std::vector<PassportMod> good_passport_mods(Draw& draw) {
  std::vector<PassportMod> mods;
  const std::size_t count = 1 + draw.byte() % 8;
  for (std::size_t i = 0; i < count; ++i) {
    PassportMod mod{decimal(draw), decimal(draw)};
    const auto same = [&](const PassportMod& m) { return m.id == mod.id; };
    // A repeated id is dropped, so fewer than count may come back, but the first mod always stays:
    // a count byte of 2 followed by zeros draws id 0 three times and returns one mod.
    if (std::none_of(mods.begin(), mods.end(), same)) mods.push_back(std::move(mod));
  }
  return mods;
}

std::string good_passport_text(Draw& draw, std::string_view server, std::string_view build,
                               std::uint64_t revision, const std::vector<PassportMod>& mods) {
  json list = json::array();
  for (const PassportMod& mod : mods) {
    if ((draw.byte() & 1) != 0) {
      list.push_back(json::array({mod.id, mod.manifest}));
    } else {
      list.push_back({{"id", mod.id}, {"manifest", mod.manifest}});
    }
  }
  const json doc = {{"schema", 1}, {"server", server}, {"build", build}, {"revision", revision}, {"mods", std::move(list)}};
  return doc.dump((draw.byte() & 1) != 0 ? 2 : -1);
}

GoodNews good_news(Draw& draw, NewsSource source) {
  GoodNews out;
  const std::uint64_t version = 1 + draw.byte() % 2;
  out.published_at = moment(draw);
  // A moment is at least 1,000,000,000, so taking off up to 255 seconds here, or 65535 for a post,
  // cannot wrap below zero, and no post is dated after publication.
  const std::uint64_t observed_at = out.published_at - draw.byte();
  const std::size_t count = draw.byte() % 4;
  json posts = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    FeedPost post;
    post.source = source;
    post.date = out.published_at - draw.number(2);
    const Title& title = draw.pick(titles);
    json written;
    if (source == NewsSource::Site) {
      constexpr const char* labels[] = {"a", "update-12", "x1-y2-z3", "0"};
      // The index after the last hyphen keeps ids distinct when a label repeats, as in a-0 and
      // a-1.
      post.id = std::string(draw.pick(labels)) + "-" + std::to_string(i);
      const std::string url = "https://kelo.example/n/" + post.id;
      const Title& summary = draw.pick(titles);
      post.texts["en"] = FeedText{title.kept, summary.kept, url, false};
      json texts = {{"en", {{"title", title.written}, {"summary", summary.written}, {"url", url}, {"untranslated", false}}}};
      // Remainder 0 leaves English alone, 1 adds ru and 2 adds pt-br, while bit 2 sets the
      // untranslated mark: 4 gives ru with the mark, 2 gives pt-br without it.
      if (const std::uint8_t other = draw.byte(); other % 3 != 0) {
        const std::string language = other % 3 == 1 ? "ru" : "pt-br";
        const bool untranslated = (other & 4) != 0;
        post.texts[language] = FeedText{title.kept, summary.kept, url + "?" + language, untranslated};
        texts[language] = {{"title", title.written}, {"summary", summary.written}, {"url", url + "?" + language},
                           {"untranslated", untranslated}};
      }
      written = {{"id", post.id}, {"date", utc_text(post.date)}, {"texts", std::move(texts)}};
      if (version >= 2) {
        post.cover = "https://kelo.example/img/" + post.id + ".png";
        written["cover"] = *post.cover;
      }
    } else {
      // With at most three posts the index is a single leading digit, so equal draws still give
      // distinct ids, such as 05 and 15.
      post.id = std::to_string(i) + std::to_string(draw.number(4));
      const std::string url = "https://store.steampowered.com/news/" + post.id;
      post.texts["en"] = FeedText{title.kept, "", url, false};
      written = {{"id", post.id}, {"title", title.written}, {"date", utc_text(post.date)}, {"url", url}};
      if (version >= 2) {
        switch (draw.byte() % 3) {
          case 0: written["image"] = nullptr; break;
          case 1:
            post.cover = "https://clan.akamai.steamstatic.com/images/" + post.id + ".png";
            written["image"] = *post.cover;
            break;
          default:
            written["image"] = "https://example.org/" + post.id + ".png";
            // The post itself is still expected, with no cover; only its picture is dropped and
            // counted.
            ++out.dropped_images;
            break;
        }
      }
    }
    posts.push_back(std::move(written));
    out.posts.push_back(std::move(post));
  }
  // Only the expected list is sorted. The JSON keeps the drawn order, so the reader must sort for
  // itself and leave posts of equal date in the order written.
  std::stable_sort(out.posts.begin(), out.posts.end(), [](const FeedPost& a, const FeedPost& b) { return a.date > b.date; });
  const std::string_view kind = source == NewsSource::Site ? "news" : "steam-news";
  out.payload = header(kind, version, std::nullopt, observed_at, out.published_at, {{"news", std::move(posts)}}).dump();
  return out;
}

GoodWorld good_world(Draw& draw, std::string_view instance) {
  // The first six must follow the order of Sky's values, because the index is cast to Sky. Index
  // 6, hail, leaves weather empty.
  constexpr const char* skies[] = {"clear", "cloudy", "overcast", "fog", "rain", "snow", "hail"};
  constexpr double quarters[] = {0.0, 0.25, -0.25};
  GoodWorld out;
  out.published_at = moment(draw);
  out.observed_at = out.published_at - draw.byte();
  const std::uint8_t sky_index = draw.byte() % std::size(skies);
  // Quarters are exact in binary and never reach a half, so rounding meets no tie: 3 - 0.25 is
  // written as 2.75 and expected as 3. The expected values run from -99 to 99.
  const double temperature = static_cast<double>(draw.byte() % 199) - 99.0 + draw.pick(quarters);
  const double wind = static_cast<double>(draw.byte() % 200) + 0.25 * (draw.byte() % 2);
  if (sky_index < 6) {
    out.weather = Weather{static_cast<std::int32_t>(std::lround(temperature)), static_cast<Sky>(sky_index),
                          static_cast<std::uint32_t>(std::lround(wind)), out.observed_at};
  }
  json data;
  if ((draw.byte() & 1) != 0) {
    data = json::array({skies[sky_index], json::array({temperature}), json::array({json::array({wind})})});
  } else {
    data = {{"sky", skies[sky_index]}, {"temperature", {{"now", temperature}}}, {"weather", {{"windSpeed", {{"now", wind}}}}}};
  }
  out.payload = header("world", 1, instance, out.observed_at, out.published_at, std::move(data)).dump();
  return out;
}

GoodStatus good_status(Draw& draw, std::string_view instance) {
  GoodStatus out;
  out.published_at = moment(draw);
  out.observed_at = out.published_at - draw.byte();
  json data = json::object();
  // Cases 0 and 1, a missing key and a null, both leave next_restart_at empty.
  switch (draw.byte() % 4) {
    case 0: break;
    case 1: data["nextRestartAt"] = nullptr; break;
    case 2:
      out.next_restart_at = out.published_at + draw.number(2);
      data["nextRestartAt"] = utc_text(*out.next_restart_at);
      break;
    default: {
      // A fraction of a second is dropped.
      out.next_restart_at = out.published_at + draw.number(2);
      std::string text = utc_text(*out.next_restart_at);
      // Goes in before the final Z: 12:00:07Z becomes 12:00:07.5Z, while next_restart_at stays on
      // the whole second.
      text.insert(text.size() - 1, ".5");
      data["nextRestartAt"] = text;
      break;
    }
  }
  out.payload = header("status", 2, instance, out.observed_at, out.published_at, std::move(data)).dump();
  return out;
}

}  // namespace kelo::fuzz
