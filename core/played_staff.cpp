/*
 * Reads the site's answers about play time and staff rights, and looks up one server in the
 * results. Both readers work in the same order: status, body, format, then the list elements one
 * by one. Trouble up to that point fails the whole answer, while an unusable element is only
 * skipped. The first usable entry for a server wins, so the lookups can stop at their first match.
 */
#include "core/played_staff.hpp"

#include <algorithm>

#include "core/json_record.hpp"
#include "core/server_id.hpp"
#include "core/text.hpp"
#include "core/utc_timestamp.hpp"
#include "core/utf8.hpp"

namespace kelo {

namespace {

struct PlayedBody {
  std::uint64_t format = 0;
  // Kept as a raw value so that a null game can be told from an object before it is read as Game.
  json::Value game;
};
inline const json::Record<PlayedBody>& describe(json::Tag<PlayedBody>) {
  static const json::Record<PlayedBody> r{"PlayedBody", json::UnknownKeys::Ignore, {
      json::required("format", &PlayedBody::format),
      json::required("game", &PlayedBody::game),
  }};
  return r;
}

struct Game {
  // Raw values let each element be converted on its own; a typed list would fail as a whole on one
  // malformed entry.
  std::vector<json::Value> servers;
};
inline const json::Record<Game>& describe(json::Tag<Game>) {
  static const json::Record<Game> r{"Game", json::UnknownKeys::Ignore, {
      json::required("servers", &Game::servers),
  }};
  return r;
}

struct PlayedEntry {
  std::string server;
  std::uint64_t played_seconds = 0;
  std::optional<std::string> last_seen;
};
inline const json::Record<PlayedEntry>& describe(json::Tag<PlayedEntry>) {
  static const json::Record<PlayedEntry> r{"PlayedEntry", json::UnknownKeys::Ignore, {
      json::required("server", &PlayedEntry::server),
      json::required("playedSeconds", &PlayedEntry::played_seconds),
      json::optional("lastSeen", &PlayedEntry::last_seen),
  }};
  return r;
}

struct StaffBody {
  std::uint64_t format = 0;
  bool staff = false;
  bool superadmin = false;
  // Left raw for the same reason as the played servers: a bad entry must not cost the others.
  std::vector<json::Value> servers;
};
inline const json::Record<StaffBody>& describe(json::Tag<StaffBody>) {
  static const json::Record<StaffBody> r{"StaffBody", json::UnknownKeys::Ignore, {
      json::required("format", &StaffBody::format),
      json::required("staff", &StaffBody::staff),
      json::required("superadmin", &StaffBody::superadmin),
      json::required("servers", &StaffBody::servers),
  }};
  return r;
}

}  // namespace

inline const json::Record<StaffEntry>& describe(json::Tag<StaffEntry>) {
  static const json::Record<StaffEntry> r{"StaffEntry", json::UnknownKeys::Ignore, {
      json::required("id", &StaffEntry::id),
      json::required("categories", &StaffEntry::categories),
      json::required("actions", &StaffEntry::actions),
  }};
  return r;
}

namespace {

bool is_refused_label_char(char32_t c) {
  // Besides control characters this refuses Unicode's direction marks, embeddings, overrides and
  // isolates, which are invisible but can reorder the text around them.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

// The path is appended as it stands, so the base has to end in a slash already. The same holds for
// staff_url.
std::string played_url(std::string_view site_base) { return std::string(site_base) + "api/game"; }

std::string staff_url(std::string_view site_base) { return std::string(site_base) + "api/staff"; }

bool check_label_list(const std::vector<std::string>& items) {
  // An empty list passes; staff_for_server gives that case its meaning.
  if (items.size() > 64) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    // Trimming serves only this test for blank labels. Spaces around a label stay in the list and
    // count towards its length.
    if (text::trim_unicode_space(item).empty()) return false;
    const auto chars = utf8::decode(item);
    // Counts decoded characters, so a label of 64 two-byte letters passes although it has 128
    // bytes.
    if (chars.size() > 64) return false;
    if (std::any_of(chars.begin(), chars.end(), is_refused_label_char)) return false;
    // Looks only at the items before this one; find returns the end of that range when there is no
    // match. The comparison is exact, so "Ban" and "ban" may stand together.
    if (std::find(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i), item) !=
        items.begin() + static_cast<std::ptrdiff_t>(i)) {
      return false;
    }
  }
  return true;
}

tl::expected<PlayedList, SiteAnswerError> read_played_answer(std::uint16_t status, std::string_view body) {
  if (status == 401) return tl::unexpected(SiteAnswerError::Unauthorized);
  if (status != 200) return tl::unexpected(SiteAnswerError::Failed);
  auto answer = json::from_text<PlayedBody>(body);
  if (!answer || answer->format != 1) return tl::unexpected(SiteAnswerError::Failed);
  PlayedList out;
  // A null game is a successful answer with nothing played, not a failure.
  if (answer->game.is_null()) return out;
  auto game = json::from_value<Game>(answer->game);
  if (!game) return tl::unexpected(SiteAnswerError::Failed);
  for (const auto& element : game->servers) {
    // In array form every field is given, `lastSeen` included (the shared reader would let it
    // be left off the end).
    constexpr std::size_t kEntryFields = 3;
    if (const json::Array* array = element.as_array(); array != nullptr && array->size() != kEntryFields) continue;
    auto entry = json::from_value<PlayedEntry>(element);
    if (!entry) continue;
    std::optional<std::uint64_t> last_seen;
    if (entry->last_seen) {
      last_seen = parse_utc_timestamp(*entry->last_seen);
      // An entry without a time is kept, but one whose time cannot be parsed is dropped whole.
      if (!last_seen) continue;
    }
    if (!is_server_id(entry->server)) continue;
    // Only accepted entries are compared, so an unusable entry does not block a later good one for
    // the same server.
    const bool repeated = std::any_of(out.begin(), out.end(),
                                      [&](const PlayedOnServer& p) { return p.server == entry->server; });
    if (repeated) continue;
    out.push_back(PlayedOnServer{std::move(entry->server), entry->played_seconds, last_seen});
  }
  return out;
}

tl::expected<StaffList, SiteAnswerError> read_staff_answer(std::uint16_t status, std::string_view body) {
  if (status == 401) return tl::unexpected(SiteAnswerError::Unauthorized);
  if (status != 200) return tl::unexpected(SiteAnswerError::Failed);
  auto answer = json::from_text<StaffBody>(body);
  if (!answer || answer->format != 1) return tl::unexpected(SiteAnswerError::Failed);
  StaffList out;
  // For someone who is not staff the rest is ignored, including a superadmin flag or servers sent
  // along with it.
  if (!answer->staff) return out;
  out.superadmin = answer->superadmin;
  for (const auto& element : answer->servers) {
    auto entry = json::from_value<StaffEntry>(element);
    if (!entry || !is_server_id(entry->id)) continue;
    // One bad label drops the whole entry, so a server is never listed with part of its rights.
    if (!check_label_list(entry->categories) || !check_label_list(entry->actions)) continue;
    const bool repeated = std::any_of(out.entries.begin(), out.entries.end(),
                                      [&](const StaffEntry& e) { return e.id == entry->id; });
    if (repeated) continue;
    out.entries.push_back(std::move(*entry));
  }
  return out;
}

std::optional<Played> played_for_server(const PlayedList& list, std::string_view server_id) {
  for (const auto& p : list) {
    if (p.server != server_id) continue;
    // No seconds and no time says nothing, so it is treated like a server that is not listed. Zero
    // seconds with a time is still returned.
    if (p.seconds == 0 && !p.last_seen) return std::nullopt;
    return Played{p.seconds, p.last_seen};
  }
  return std::nullopt;
}

std::optional<StaffView> staff_for_server(const StaffList& list, std::string_view server_id) {
  for (const auto& e : list.entries) {
    if (e.id != server_id) continue;
    // An entry without labels grants nothing by itself, but a superadmin still gets a view of it.
    if (e.categories.empty() && e.actions.empty() && !list.superadmin) return std::nullopt;
    return StaffView{list.superadmin, e.categories, e.actions};
  }
  // A superadmin gets a view with empty lists even for a server the answer did not name, so the
  // lookup finds nothing only for other staff.
  if (list.superadmin) return StaffView{true, {}, {}};
  return std::nullopt;
}

}  // namespace kelo
