// The news cache under "state/news": the last kept copy of each signed news document, the
// player's read marks ("read.json") and the cover pictures of news posts ("covers"). Stores and
// returns bytes and records; verifying and deciding belong to the news loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/news.hpp"
#include "core/news_read.hpp"
#include "platform/io_error.hpp"

namespace kelo {

struct DataHome;

inline constexpr std::uint64_t news_document_read_limit = 6'291'456;
inline constexpr std::uint64_t cover_size_limit = 3'145'728;

// "news.json" for SITE, "steam-news.json" for STEAM. A missing file is nothing; a longer file
// is returned cut to the limit plus one byte.
IoResult<std::optional<std::string>> load_news_document(const DataHome& home, NewsSource source);
// Replaces the document, or removes it for nothing (a missing file is success).
IoResult<void> save_news_document(const DataHome& home, NewsSource source,
                                  const std::optional<std::string>& bytes);

// The read marks; empty sets for a missing or unusable file.
ReadState load_read_state(const DataHome& home);
IoResult<void> save_read_state(const DataHome& home, const ReadState& state);

// Every cover operation refuses a name `check_cover_name` refuses before touching any file.
// Fails with "bad cover key" for such a name.
IoResult<void> save_cover(const DataHome& home, std::string_view name, std::string_view bytes);
// The picture's bytes; nothing for a refused name, a missing, unreadable or too long file, or a
// symbolic link.
std::optional<std::string> load_cover(const DataHome& home, std::string_view name);
// True for an accepted name naming a regular file (not a link) of at most the size limit.
bool has_cover(const DataHome& home, std::string_view name);
// Removes every entry of "covers" not named in `keep`. Goes on past an entry it cannot remove
// and returns the first failure at the end; a missing directory is success.
IoResult<void> prune_covers(const DataHome& home, const std::vector<std::string>& keep);

}  // namespace kelo
