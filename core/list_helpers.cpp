/*
 * Holds stateless rules that turn lists and texts into plain answers: overridden host names, the
 * newest crash dump, version numbers, printable route hops and comparable path names.
 * hosts_file_overrides asks lowercase_names about each host it finds; the other functions stand
 * alone. Hosts text and path names are repaired when they are not valid UTF-8, whereas a version
 * text is refused whole for one bad part.
 */
#include "core/list_helpers.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace kelo {

bool lowercase_names(const std::vector<std::string>& watched, std::string_view host) {
  for (const auto& name : watched) {
    const std::string lower = text::ascii_lower(name);
    if (host == lower) return true;
    // The host must be strictly longer so that a character exists before the suffix. Requiring a
    // dot there lets "game.example" match "api.game.example" but not "mygame.example".
    if (host.size() > lower.size() && host.ends_with(lower) &&
        host[host.size() - lower.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::vector<std::string> hosts_file_overrides(std::string_view hosts_text,
                                              const std::vector<std::string>& watched) {
  // The file comes from the system: decode it so that no word is invalid UTF-8.
  const std::string decoded = text::utf8_lossy(hosts_text);
  std::vector<std::string> kept;
  std::string_view rest = decoded;
  while (true) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    // Split at runs of Unicode white space; the first word is the address.
    std::vector<std::string> words;
    std::string word;
    for (char32_t c : utf8::decode(line)) {
      if (utf8::is_white_space(c)) {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      } else {
        utf8::append(word, c);
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
    // Starting at 1 skips the address, and a line may name several hosts. With "game.example"
    // watched, an address followed by "API.game.example other.example" keeps just
    // "api.game.example".
    for (std::size_t i = 1; i < words.size(); ++i) {
      std::string host = text::ascii_lower(words[i]);
      if (lowercase_names(watched, host)) kept.push_back(std::move(host));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::sort(kept.begin(), kept.end());
  // unique removes only neighbouring repeats, so the sort has to come first.
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

std::optional<std::string> newest_new_file(const std::optional<std::vector<std::string>>& known,
                                           const std::vector<CrashDumpEntry>& entries,
                                           std::uint64_t start) {
  const CrashDumpEntry* best = nullptr;
  for (const auto& e : entries) {
    // A given list decides by name alone, even for a file older than start; start matters only
    // when there is no list.
    const bool qualifies = known ? std::find(known->begin(), known->end(), e.name) == known->end()
                                 : e.modified >= start;
    if (!qualifies) continue;
    if (best == nullptr || e.modified > best->modified ||
        (e.modified == best->modified && e.name > best->name)) {
      best = &e;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->name;
}

std::optional<std::vector<std::uint64_t>> collect_version_parts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    // The sign is accepted on each part, so "1.+2" gives 1 and 2. The empty test follows the
    // removal so that a lone "+" is refused, as are "1." and "1..2".
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests value * 10 + digit against the maximum in a form that cannot overflow itself. After
      // 1844674407370955161 a digit 5 still fits, while 6 is refused.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

std::vector<std::string> collect_route_items(const std::vector<TraceHop>& hops) {
  std::vector<std::string> out;
  out.reserve(hops.size());
  for (const auto& hop : hops) {
    const std::string address =
        hop.address ? fmt::format("{}.{}.{}.{}", (*hop.address)[0], (*hop.address)[1],
                                  (*hop.address)[2], (*hop.address)[3])
                    : std::string("*");
    // A hop without an address that answered none of 3 probes reads "* 0/3".
    out.push_back(fmt::format("{} {}/{}{}", address, hop.answered, hop.sent, hop.last ? " end" : ""));
  }
  return out;
}

std::vector<std::string> collect_name_refs(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    // Invalid bytes are replaced before the Unicode trimming and lower-casing. " C:/Mods/A "
    // becomes "c:\mods\a"; results keep the order and number of the input, so indexes still
    // correspond.
    const std::string decoded = text::utf8_lossy(name);
    std::string trimmed(text::trim_unicode_space(decoded));
    std::replace(trimmed.begin(), trimmed.end(), '/', '\\');
    out.push_back(utf8::to_lower(trimmed));
  }
  return out;
}

}  // namespace kelo
