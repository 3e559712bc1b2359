/*
 * Writes the plain-text diagnostics report and masks the given secrets in it.
 * build_diagnostics_report gathers the facts, checks, snapshot and log tail into one string and
 * passes the whole of it through mask_log_passwords at the end. That masking works in a fixed
 * order: the known secrets, then the home folder, then whatever follows "-password=". The path
 * functions at the end are separate from the report: they compare Windows folders in a normalized
 * form to list the names of flagged entries.
 */
#include "core/diagnostics.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json_out.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace kelo {

namespace {

// Letters and digits for the rule that masks a short secret only where it stands alone. ASCII
// and Latin-1 exactly; above those every character counts as a letter except white space and
// the punctuation, symbol and private-use blocks, which is what names and passwords contain.
bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // Besides the letters, this admits the ordinal signs, superscript digits, micro sign and
  // fractions; 0xD7 and 0xF7 are the multiplication and division signs.
  if (c < 0x100) return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
                        (c >= 0xBC && c <= 0xBE) || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
  if (utf8::is_white_space(c)) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
  if (c >= 0xFE10 && c <= 0xFE6F) return false;  // vertical and small forms
  // The gaps between these ranges are the full-width digits and letters, which do count.
  if ((c >= 0xFF00 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
      (c >= 0xFF5B && c <= 0xFF65))
    return false;  // full-width punctuation
  if (c >= 0xFFF0 && c <= 0xFFFF) return false;  // specials, the replacement character
  if (c >= 0x1F000 && c <= 0x1FBFF) return false;  // emoji and pictographs
  return true;
}

// The character that ends at `end` (exclusive), or none at the start.
std::optional<char32_t> char_before(std::string_view s, std::size_t end) {
  if (end == 0) return std::nullopt;
  // Goes back over at most three continuation bytes (10xxxxxx) to the lead byte, as a UTF-8
  // character has no more than four bytes.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const auto decoded = utf8::decode(s.substr(start, end - start));
  if (decoded.empty()) return std::nullopt;
  return decoded.back();
}

// The character that starts at `at`, or none at the end of the text; the counterpart of
// char_before for the right side of a match.
std::optional<char32_t> char_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return std::nullopt;
  std::size_t len = 1;
  while (at + len < s.size() && len < 4 && (static_cast<unsigned char>(s[at + len]) & 0xC0) == 0x80) ++len;
  const auto decoded = utf8::decode(s.substr(at, len));
  if (decoded.empty()) return std::nullopt;
  return decoded.front();
}

// An edge of the text counts as a boundary, so a short secret that makes up the whole text is
// masked.
bool stands_alone(std::optional<char32_t> c) { return !c || !is_letter_or_digit(*c); }

// Puts "***" in place of the secret. One of fewer than four characters (not bytes) is masked only
// where no letter or digit touches it: with "ab", "name=ab;" becomes "name=***;" while "table"
// stays as it is. `secret` must not be empty, because an empty match would never move `at`
// forward.
std::string mask_secret(std::string_view text, std::string_view secret) {
  const bool short_secret = utf8::decode(secret).size() < 4;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(secret, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    const std::size_t after = found + secret.size();
    // The left neighbour is taken from `out`, where an earlier match is already masked. With the
    // secret "-a", the second half of "-a-a" therefore follows a "*" and is masked too; in `text`
    // it would follow the letter "a" and stay.
    if (!short_secret || (stands_alone(char_before(out, out.size())) && stands_alone(char_at(text, after))))
      out += "***";
    else
      out.append(secret);
    at = after;
  }
  out.append(text.substr(at));
  return out;
}

// `what` must not be empty, or the loop would not advance. Inserted text is not searched again.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(what, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(with);
    at = found + what.size();
  }
  out.append(text.substr(at));
  return out;
}

// The end of the value that follows "-password=" at `at`.
std::size_t password_value_end(std::string_view text, std::size_t at) {
  // A quoted value may hold blanks: it runs to its closing quote (or, without one, to the end of
  // its line), in plain or JSON-escaped quoting.
  for (std::string_view quote : {std::string_view("\\\""), std::string_view("\"")}) {
    if (text.substr(at, quote.size()) != quote) continue;
    // Never past its own line: a quote further on belongs to other text.
    const std::size_t line_end = std::min(text.find('\n', at), text.size());
    // The search starts behind the opening quote so that it cannot find that one again. The
    // closing quote belongs to the value and is masked with it.
    const std::size_t close = text.substr(0, line_end).find(quote, at + quote.size());
    return close != std::string_view::npos ? close + quote.size() : line_end;
  }
  // A plain value ends at white space or a quote, also a JSON-escaped quote, which stays whole.
  std::size_t i = at;
  while (i < text.size() && text[i] != '"' && text::white_space_length(text, i) == 0 &&
         !(text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"'))
    ++i;
  return i;
}

// Masks by position, not by value, so a password missing from the list of secrets is covered too.
// The key stays: "-password=ab -x" becomes "-password=*** -x". An empty value also gets the stars.
std::string mask_game_passwords(std::string_view text) {
  static constexpr std::string_view key = "-password=";
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(key, at);
    if (found == std::string_view::npos) break;
    const std::size_t value = found + key.size();
    out.append(text.substr(at, value - at));
    out += "***";
    at = password_value_end(text, value);
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string mask_log_passwords(std::string_view text, const std::vector<std::string>& secrets,
                               std::optional<std::string_view> home) {
  std::vector<std::string> all;
  for (const auto& secret : secrets) {
    // An empty secret would match at each position and keep mask_secret in its loop forever.
    if (secret.empty()) continue;
    all.push_back(secret);
    // The snapshot section writes text JSON-escaped; a secret with a quote, backslash or control
    // character would otherwise pass there unmasked.
    std::string quoted;
    json::append_quoted(quoted, secret);
    // Takes off the outer quotes that append_quoted wrote. A secret a"b is then also searched for
    // as a\"b; one that needs no escaping is not added twice.
    std::string escaped = quoted.substr(1, quoted.size() - 2);
    if (escaped != secret) all.push_back(std::move(escaped));
  }
  // Longest first: with the secrets "abcd" and "abcdef", masking the shorter one first would turn
  // "abcdef" into "***ef" and leave the end of the longer one readable.
  std::stable_sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out(text);
  for (const auto& secret : all) out = mask_secret(out, secret);

  // Comes after the secrets, so that a secret containing the home path is still found whole.
  if (home) {
    std::string_view folder = *home;
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
    // A home of "/" is empty by now, and a single character would be replaced all over the report.
    if (folder.size() >= 2) out = replace_all(out, folder, "~");
  }
  return mask_game_passwords(out);
}

std::string optional_debug(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::string link_summary_debug(const LinkSummary& s) {
  const std::optional<std::uint64_t> signal =
      s.weakest_signal ? std::optional<std::uint64_t>(*s.weakest_signal) : std::nullopt;
  return fmt::format(
      "LinkSummary {{ from: {}, to: {}, stalls: {}, longest_stall: {}, rx_bad: {}, weakest_signal: {}, gaps: {}, "
      "switches: {} }}",
      s.from, s.to, s.stalls, s.longest_stall, s.rx_bad, optional_debug(signal), s.gaps, s.switches);
}

std::string build_diagnostics_report(const ReportInput& in) {
  const Snapshot& s = in.snapshot;
  std::string out = fmt::format("KELO launcher {}\nos: {} {}\n\n", in.version, "linux", "x86_64");
  for (const auto& [key, value] : in.facts) out += fmt::format("{}: {}\n", key, value);
  const char* account = !s.steam_account ? "none" : s.steam_account->verified ? "confirmed by sign-in" : "found";
  out += fmt::format("steam account: {}\n", account);
  out += fmt::format("time in the game: {}\n", s.played ? "shown" : "none");
  out += fmt::format("kelo staff: {}\n", s.staff ? "shown" : "none");
  out += fmt::format("news posts: {}\n", s.news.posts.size());
  out += "\n-- checks\n";
  if (!s.checkup) {
    out += "connection check: not run\n";
  } else {
    const CheckupReport& c = *s.checkup;
    std::vector<std::string> findings;
    for (const auto& f : c.findings) findings.push_back(json::debug_form(f));
    out += fmt::format("connection check: {} at {} for {}: {}\n", c.phase == CheckupPhase::Running ? "Running" : "Done",
                       c.at, c.server_id ? *c.server_id : "no server",
                       findings.empty() ? std::string("nothing found") : fmt::format("{}", fmt::join(findings, "; ")));
    // Without link statistics the line is left out, so it can't be mistaken for a measured zero.
    if (c.link) {
      const auto widen = [](const std::optional<std::uint32_t>& v) {
        return v ? std::optional<std::uint64_t>(*v) : std::nullopt;
      };
      out += fmt::format("server queries: {} sent, {} lost, ping {} ms, spread {} ms\n", c.link->sent, c.link->lost,
                         optional_debug(widen(c.link->ping_ms)), optional_debug(widen(c.link->spread_ms)));
    }
  }
  if (!s.last_link) {
    out += "last game link: none\n";
  } else {
    const LinkSummary& l = *s.last_link;
    const std::optional<std::uint64_t> signal =
        l.weakest_signal ? std::optional<std::uint64_t>(*l.weakest_signal) : std::nullopt;
    // The times are unsigned: with from 100 and to 90 the difference would wrap to a huge number,
    // so 0 is printed.
    out += fmt::format(
        "last game link: {} s, {} stalls (longest {} s), {} bad packets, weakest Wi-Fi {}, samples lost: {}\n",
        l.to >= l.from ? l.to - l.from : 0, l.stalls, l.longest_stall, l.rx_bad, optional_debug(signal), l.gaps);
  }
  out += fmt::format("last launch problem: {}\n", s.launch_problem ? debug_text(*s.launch_problem) : "none");
  out += "\n-- snapshot\n";
  serialize_pretty(s, out);
  out += "\n\n-- log\n";
  out += in.log_tail;
  return mask_log_passwords(out, in.secrets, in.home);
}

// Brings different spellings of a Windows folder to one form: " C:/Games/DayZ/ " and
// "c:\games\dayz" both give "c:\games\dayz". The result serves for comparing, as the original case
// is lost.
std::string normalize_windows_path(std::string_view path) {
  std::string s(text::trim_unicode_space(text::utf8_lossy(path)));
  std::replace(s.begin(), s.end(), '/', '\\');
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return utf8::to_lower(s);
}

// Lists the last path component of each flagged entry whose whole path equals one of `folders`; an
// entry beneath such a folder does not match.
std::vector<std::string> sorted_unique_names(const std::vector<PathEntry>& entries,
                                             const std::vector<std::string>& folders) {
  std::vector<std::string> wanted;
  for (const auto& folder : folders) wanted.push_back(normalize_windows_path(folder));
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (!entry.flagged) continue;
    if (std::find(wanted.begin(), wanted.end(), normalize_windows_path(entry.path)) == wanted.end()) continue;
    std::string_view rest = entry.path;
    while (!rest.empty() && (rest.back() == '\\' || rest.back() == '/')) rest.remove_suffix(1);
    // Cut from the entry's own path, not the normalized one, so the case is kept: "C:\Games\DayZ\"
    // gives "DayZ". A path without a separator is its own name.
    const std::size_t sep = rest.find_last_of("\\/");
    names.emplace_back(sep == std::string_view::npos ? rest : rest.substr(sep + 1));
  }
  std::sort(names.begin(), names.end());
  // unique removes only neighbouring repeats, so it needs the sort before it. Names that differ in
  // case both stay.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace kelo
