// News covers: the pictures of the newest posts, kept in the launcher's own cache and shown by the
// page only from there through the `cover` scheme.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/news_covers.hpp"
#include "runtime/news_state.hpp"

namespace kelo {

class Coordinator;

inline constexpr std::size_t covers_per_source = 30;
inline constexpr std::size_t cover_downloads_at_once = 4;
inline constexpr std::uint64_t cover_download_cap = 3'145'728;

// The covers wanted for the held posts: per source the 30 newest posts with a cover, then all of
// them newest first. A cover whose name could never be stored is left out; its name is added to
// `refused` so the caller can say so once.
std::vector<CoverPlanEntry> wanted_covers(const NewsState& news, std::vector<std::string>* refused = nullptr);

// Each source holds a document or has no problem: only then may the cache be pruned.
bool covers_settled(const NewsState& news);

// Looks the wanted covers up in the cache when documents were taken up from the local copies
// (generation `generation`), adding those found to `covers`. The caller publishes.
boost::asio::awaitable<void> covers_at_pass_start(std::shared_ptr<Coordinator> coordinator, std::uint64_t generation);

// The end of every refresh: finds the wanted covers on disk, downloads the missing ones at most
// four at once, keeps `covers` equal to what is present and prunes the cache when settled.
boost::asio::awaitable<void> cover_pass(std::shared_ptr<Coordinator> coordinator);

// Downloads and stores one cover; its name when it was stored.
boost::asio::awaitable<std::optional<std::string>> download_news_cover(std::shared_ptr<Coordinator> coordinator,
                                                                       std::string name, std::string url);

struct CoverResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;
  friend bool operator==(const CoverResponse&, const CoverResponse&) = default;
};

// The answer to a `cover` request: the cached picture when its name is one of the held covers,
// else 404. The page-given name is only ever compared, never joined into a path unchecked.
boost::asio::awaitable<CoverResponse> news_image_handler(std::shared_ptr<Coordinator> coordinator,
                                                         std::string request_path);

}  // namespace kelo
