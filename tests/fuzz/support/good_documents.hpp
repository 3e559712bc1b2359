// Plainly good documents that a target draws from its input and signs with its own key. A reader
// must accept every one of them with exactly what was written: a check that refuses good
// documents (a signature check that turns away some valid signatures, say) shows here, where the
// documents the fuzzer makes are refused for their own faults. The texts are written with
// nlohmann-json, not with our writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/news.hpp"
#include "core/passport.hpp"
#include "core/server.hpp"
#include "core/weather.hpp"

namespace kelo::fuzz {

// The input's bytes taken in turn; zero once they run out.
class Draw {
 public:
  explicit Draw(std::string_view bytes) : bytes_(bytes) {}
  std::uint8_t byte() { return at_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[at_++]) : 0; }
  std::uint64_t number(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{byte()} << (8 * i);
    return value;
  }
  template <class T, std::size_t N>
  const T& pick(const T (&choices)[N]) {
    return choices[byte() % N];
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// "YYYY-MM-DDTHH:MM:SSZ" of Unix seconds, written by the C library.
std::string utc_text(std::uint64_t seconds);

// A good catalog server numbered `number` (its id "s{number}" is unique by the number): a name,
// host and ports drawn from the input, this process's key as its passport key, a passport
// address on its own path, and sometimes the key as its showcase key.
Server good_catalog_server(Draw& draw, std::size_t number);

// A good catalog (schema 1) of these servers, each written as an object or as an array as drawn.
std::string good_catalog_text(Draw& draw, std::uint64_t revision, std::uint64_t expires_at,
                              const std::vector<Server>& servers);

// 1 to 8 mods with distinct ids, their ids and manifests drawn (the extremes 0 and 2^64 - 1
// among them).
std::vector<PassportMod> good_passport_mods(Draw& draw);

// A good passport (schema 1), its mods written as objects or arrays as drawn.
std::string good_passport_text(Draw& draw, std::string_view server, std::string_view build,
                               std::uint64_t revision, const std::vector<PassportMod>& mods);

// A good news feed of `source` (kind "news" or "steam-news", version 1 or 2) and the posts it
// must read to, newest first.
struct GoodNews {
  std::string payload;
  std::vector<FeedPost> posts;
  std::uint64_t published_at = 0;
  std::uint64_t dropped_images = 0;  // Steam pictures off Steam's image hosts
};
GoodNews good_news(Draw& draw, NewsSource source);

// A good world feed (kind "world", version 1) or status feed (kind "status", version 2) of
// `instance`, and what it must read to.
struct GoodWorld {
  std::string payload;
  std::uint64_t observed_at = 0;
  std::uint64_t published_at = 0;
  std::optional<Weather> weather;
};
GoodWorld good_world(Draw& draw, std::string_view instance);
struct GoodStatus {
  std::string payload;
  std::uint64_t observed_at = 0;
  std::uint64_t published_at = 0;
  std::optional<std::uint64_t> next_restart_at;
};
GoodStatus good_status(Draw& draw, std::string_view instance);

}  // namespace kelo::fuzz
