/*
 * Works out the game's update state and the client's sign-in state from Steam's text logs. Each
 * log is split into lines and walked from the newest backwards until a line decides or the current
 * client run ends. An anonymous session is the exception: anonymous_session then looks into the
 * run before. The sign-in finding of the connection log and that of the registry's active user are
 * made separately and merged by combine_login_states.
 */
#include "core/steam_logs.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/utc_timestamp.hpp"
#include "core/vdf.hpp"

namespace kelo {

namespace {

constexpr std::string_view client_start = "] Client version: ";

// The lines of a log, oldest first; a carriage return before a line feed is dropped.
std::vector<std::string_view> log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The "<=" lets an empty text give one empty line, and "a\n" give "a" and "". The last line sets
  // start to size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// A comma list holds `piece` when one of its pieces, trimmed of white space, equals it.
bool list_has(std::string_view list, std::string_view piece) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (text::trim_unicode_space(list.substr(start, end - start)) == piece) return true;
    start = end + 1;
  }
  return false;
}

bool is_none(std::string_view update) { return text::trim_unicode_space(update) == "None"; }

// The state a "state changed" line's text stands for.
std::optional<DayzState> from_state_text(std::string_view state) {
  // Tested first because a suspended update can still list "Update Required": "Update
  // Required,(Suspended)" is UpdatePaused, while "Update Required" alone is UpdateQueued.
  if (contains(state, "(Suspended)")) {
    if (list_has(state, "Update Required")) return DayzState{DayzStateKind::UpdatePaused};
    return std::nullopt;
  }
  // Running wins over required, so "Update Required,Update Running" gives Downloading.
  if (list_has(state, "Update Running") || list_has(state, "Update Started")) {
    return DayzState{DayzStateKind::Downloading, 0};
  }
  if (list_has(state, "Update Required")) return DayzState{DayzStateKind::UpdateQueued};
  return std::nullopt;
}

// The word after the first "] [" up to the next comma.
std::optional<std::string_view> state_word(std::string_view line) {
  // For "[time] [Logged On, 4] text" this finds the gap between the two brackets and the word is
  // "Logged On".
  const std::size_t open = line.find("] [");
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(open + 3);
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return rest.substr(0, comma);
}

// An anonymous session line was met in the current run (lines[anon], lines oldest first). The
// client signs in anonymously for a moment after every start; whether the player signed out on
// purpose shows only in the run before, when that run ended right before this one began.
SteamLoginState anonymous_session(const std::vector<std::string_view>& lines, std::size_t anon) {
  std::size_t i = anon;
  std::optional<std::size_t> run_start;
  while (i > 0) {
    --i;
    if (contains(lines[i], client_start)) {
      run_start = i;
      break;
    }
  }
  // Without a start line the earlier run cannot be told from this one, so the answer stays at 15.
  if (!run_start) return signed_out(15);
  std::optional<std::size_t> before;
  // k is lowered before use, so the search begins at the line just above the start line and passes
  // over blank ones.
  for (std::size_t k = *run_start; k > 0;) {
    --k;
    if (!text::trim_unicode_space(lines[k]).empty()) {
      before = k;
      break;
    }
  }
  if (!before) return signed_out(15);
  const auto started = parse_log_time(lines[*run_start]);
  const auto ended = parse_log_time(lines[*before]);
  if (!started || !ended) return signed_out(15);
  // The order is tested before the subtraction because the times are unsigned and an earlier start
  // would wrap to a huge gap. An end at 100 and a start at 103 pass with 3; a start at 106 fails
  // with 6.
  if (!contains(lines[*before], "Log session ended") || *started < *ended || *started - *ended > 5) {
    return signed_out(15);
  }
  for (std::size_t k = *before; k > 0;) {
    --k;
    const std::string_view line = lines[k];
    // The only way to 0 seconds: the previous run closed properly and the player's logoff is newer
    // than any "Logged On" in it.
    if (contains(line, "user initiated logoff")) return signed_out(0);
    if (contains(line, client_start)) return signed_out(15);
    if (state_word(line) == std::optional<std::string_view>("Logged On")) return signed_out(15);
  }
  return signed_out(15);
}

}  // namespace

std::string steam_login_state_name(const SteamLoginState& state) {
  switch (state.kind) {
    case SteamLoginKind::SignedIn: return "SignedIn";
    case SteamLoginKind::SignedOut: return fmt::format("SignedOut({})", state.seconds);
    case SteamLoginKind::Unknown: return "Unknown";
  }
  return "Unknown";
}

std::optional<DayzState> parse_content_log(std::string_view text, std::string_view app_id) {
  // The space at the end keeps the id "221100" from matching a line about "2211000".
  const std::string marker = fmt::format("AppID {} ", app_id);
  const std::vector<std::string_view> lines = log_lines(text);
  std::optional<std::string_view> update;  // the newest update line's text
  bool update_from_app = false;
  for (std::size_t i = lines.size(); i > 0;) {
    const std::string_view line = lines[--i];
    // Older lines belong to an earlier run of the client, whose updates say nothing about the
    // present one.
    if (contains(line, client_start)) return std::nullopt;
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = line.substr(at + marker.size());
    constexpr std::string_view update_changed = " update changed : ";
    if (const std::size_t u = rest.find(update_changed); u != std::string_view::npos) {
      // Only the newest update line is kept; older ones met later in the backward walk are passed
      // over.
      if (!update) {
        update = rest.substr(u + update_changed.size());
        // "App update changed : " leaves "App" before the match; another word there makes the
        // result empty below, unless the update is "None".
        update_from_app = rest.substr(0, u) == "App";
      }
      continue;
    }
    constexpr std::string_view state_changed = "state changed : ";
    if (!rest.starts_with(state_changed)) continue;
    // This line decides, unless a newer update line already did.
    if (update && !is_none(*update)) {
      if (!update_from_app) return std::nullopt;
      if (contains(*update, "Verifying")) return DayzState{DayzStateKind::Validating};
      // Staging counts as applying only once the download is over: "Staging" gives Applying,
      // "Downloading,Staging" gives Downloading.
      if (list_has(*update, "Committing") ||
          (list_has(*update, "Staging") && !list_has(*update, "Downloading"))) {
        return DayzState{DayzStateKind::Applying};
      }
      return DayzState{DayzStateKind::Downloading, 0};
    }
    return from_state_text(rest.substr(state_changed.size()));
  }
  return std::nullopt;
}

SteamLoginState parse_connection_log(std::string_view text) {
  const std::vector<std::string_view> lines = log_lines(text);
  bool no_logoff_yet = true;
  bool logged_off_seen = false;
  for (std::size_t i = lines.size(); i > 0;) {
    const std::string_view line = lines[--i];
    // A closed session or the start of the run, met before any deciding line, leaves nothing to go
    // by.
    if (contains(line, "Log session ended") || contains(line, client_start)) return login_unknown();
    if (contains(line, "user initiated logoff")) return signed_out(10);
    const auto word = state_word(line);
    if (!word) continue;
    // The index is passed on because the answer may lie in the previous run, which this loop does
    // not enter.
    if (no_logoff_yet && contains(line, "] [U:1:0] ")) return anonymous_session(lines, i);
    // A logoff does not tell its cause, so the walk goes on to look for the player's own. With
    // "Logged On" then "Logged Off" the result is unknown; a "user initiated logoff" line between
    // them gives SignedOut(10).
    if (*word == "Logged Off") {
      logged_off_seen = true;
      no_logoff_yet = false;
      continue;
    }
    if (*word == "Logged On" && !logged_off_seen) return signed_in();
    return login_unknown();
  }
  return login_unknown();
}

SteamLoginState login_state_from_active_user(std::optional<std::uint64_t> active_user) {
  if (!active_user) return login_unknown();
  return *active_user != 0 ? signed_in() : signed_out(15);
}

SteamLoginState combine_login_states(const SteamLoginState& log, const SteamLoginState& registry) {
  const bool log_out = log.kind == SteamLoginKind::SignedOut;
  const bool registry_out = registry.kind == SteamLoginKind::SignedOut;
  // With 10 from the log and 15 from the registry the result is SignedOut(10).
  if (log_out && registry_out) return signed_out(std::min(log.seconds, registry.seconds));
  // Signed out outranks signed in: a log that says SignedIn and a registry that says SignedOut(15)
  // give SignedOut(15).
  if (registry_out) return registry;
  if (log_out) return log;
  if (log.kind == SteamLoginKind::SignedIn || registry.kind == SteamLoginKind::SignedIn) {
    return signed_in();
  }
  return login_unknown();
}

std::optional<std::uint64_t> parse_log_time(std::string_view line) {
  // The seconds field ends at position 20, so this length keeps every substr below within the
  // line.
  if (line.size() < 20 || line[0] != '[') return std::nullopt;
  auto field = [&](std::size_t pos, std::size_t len) { return parse_u64_text(line.substr(pos, len)); };
  const auto year = field(1, 4), month = field(6, 2), day = field(9, 2);
  const auto hour = field(12, 2), minute = field(15, 2), second = field(18, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*year < 1970 || *year > 9999 || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  // Second 60 is let through for a leap second.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // The range checks above make the narrowing casts lossless. One day after the epoch at 00:01:05
  // gives 86,400 + 60 + 5 = 86,465.
  return days_since_epoch(static_cast<unsigned>(*year), static_cast<unsigned>(*month),
                          static_cast<unsigned>(*day)) * 86'400 +
         *hour * 3600 + *minute * 60 + *second;
}

}  // namespace kelo
