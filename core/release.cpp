/*
 * Picks the package a release manifest offers this installation and decides whether an address
 * lies below the manifest's own directory. The manifest is parsed as JSON, its version compared
 * with the running one, and the matching platform entry returned as a `Release`. The address check
 * takes a URL already split by `parse_url`, rebuilds its text for a prefix comparison, and then
 * searches its fully decoded path for steps up.
 */
#include "core/release.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/version.hpp"

namespace kelo {

std::string_view package_kind_name(PackageKind kind) {
  switch (kind) {
    case PackageKind::AppImage: return "appimage";
    case PackageKind::Deb: return "deb";
    case PackageKind::Rpm: return "rpm";
  }
  return "";
}

// Checks run from the version to the platform entry, so a manifest that offers nothing newer
// yields an empty result even when its platforms are missing or malformed.
tl::expected<std::optional<Release>, std::string> read_release_manifest(std::string_view text,
                                                                        std::string_view current,
                                                                        std::string_view arch, PackageKind kind) {
  const auto fail = [](std::string_view why) {
    return tl::unexpected(fmt::format("the release manifest is not valid: {}", why));
  };
  // With exceptions turned off, text that does not parse gives a discarded value, which is not an
  // object and so fails on the next line.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return fail("not a JSON object");
  if (!doc.contains("version") || !doc["version"].is_string()) return fail("no version");
  const std::string version = doc["version"].get<std::string>();
  const auto offered = parse_version(version);
  if (!offered) return fail(fmt::format("version {} is not major.minor.patch", version));
  const auto running = parse_version(current);
  // A `current` that does not parse cannot be compared, so the offered version then goes on as if
  // newer. An equal version gives none.
  if (running && !(*offered > *running)) return std::optional<Release>();
  if (!doc.contains("platforms") || !doc["platforms"].is_object()) return fail("no platforms");
  const auto& platforms = doc["platforms"];
  const std::string exact = fmt::format("linux-{}-{}", arch, package_kind_name(kind));
  const std::string any = fmt::format("linux-{}", arch);
  const nlohmann::json* entry = nullptr;
  // The entry for the exact kind wins: a Deb on x86_64 tries "linux-x86_64-deb" before
  // "linux-x86_64". If the exact entry exists but is malformed, the call fails and does not fall
  // back to the general one.
  if (platforms.contains(exact)) entry = &platforms[exact];
  else if (platforms.contains(any)) entry = &platforms[any];
  if (!entry) return std::optional<Release>();
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
      !entry->contains("signature") || !(*entry)["signature"].is_string())
    return fail("an entry without url or signature");
  return std::optional<Release>(Release{version, (*entry)["url"].get<std::string>(),
                                        (*entry)["signature"].get<std::string>()});
}

std::string UrlParts::text() const {
  // A query or fragment that is present but empty keeps its "?" or "#", so text ending in a bare
  // "?" is rebuilt with it.
  std::string out = scheme + "://" + authority + path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<UrlParts> parse_url(std::string_view text) {
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts url;
  url.scheme = text::ascii_lower(text.substr(0, colon));
  if (!std::all_of(url.scheme.begin(), url.scheme.end(),
                   [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }))
    return std::nullopt;
  std::string_view rest = text.substr(colon + 3);
  // The fragment is cut off before the query is looked for, since a "?" after "#" belongs to the
  // fragment: "/a#b?c" has the fragment "b?c" and no query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  const auto slash = rest.find('/');
  // Without a slash `substr` takes all that is left, and the path becomes "/". The authority keeps
  // its port and any user part.
  url.authority = text::ascii_lower(rest.substr(0, slash));
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (url.authority.empty()) return std::nullopt;
  // The whole input is scanned, query and fragment included: spaces, control characters and
  // backslashes, which URL readers treat differently, refuse the address.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\') return std::nullopt;
  return url;
}

std::optional<std::string> percent_decode_fully(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string current(text);
  // The loop makes up to nine passes: eight may decode, and the ninth can confirm that nothing
  // changes any more. "%252e" becomes "%2e", then ".", and the third pass returns it.
  for (int round = 0; round <= max_percent_decodings; ++round) {
    std::string next;
    next.reserve(current.size());
    for (std::size_t i = 0; i < current.size(); ++i) {
      // Both digits must exist, so a "%" within the last two characters is copied as it is. For
      // "%2e" the byte is 2 * 16 + 14 = 46, a dot.
      if (current[i] == '%' && i + 2 < current.size() && hex(current[i + 1]) >= 0 && hex(current[i + 2]) >= 0) {
        next.push_back(static_cast<char>(hex(current[i + 1]) * 16 + hex(current[i + 2])));
        i += 2;
      } else {
        next.push_back(current[i]);
      }
    }
    if (next == current) return current;
    current = std::move(next);
  }
  return std::nullopt;
}

bool is_next_to_manifest(std::string_view manifest_url, const UrlParts& release) {
  if (release.scheme != "https") return false;
  if (release.query) return false;
  const auto last_slash = manifest_url.rfind('/');
  const std::string_view prefix =
      last_slash == std::string_view::npos ? std::string_view() : manifest_url.substr(0, last_slash + 1);
  if (!release.text().starts_with(prefix)) return false;
  // A step up may hide behind percent-encoded dots and separators ("%2e", "%2f", "%5c", or these
  // encoded again), which a server may decode before it resolves dot segments: the path is
  // decoded until nothing changes, and no segment between "/" or "\" may then be "..".
  const auto path = percent_decode_fully(release.path);
  if (!path) return false;
  // Some servers read more into a path than percent escapes: ";" starts parameters they drop
  // before resolving dot segments ("..;" is ".." there), "%u002e" is a UTF-16 escape, and bytes
  // of 0x80 or more may be taken as overlong UTF-8 ("%c0%ae" a "."). No release name needs any
  // of them, so a decoded path holding one is refused.
  for (std::size_t i = 0; i < path->size(); ++i) {
    const auto byte = static_cast<unsigned char>((*path)[i]);
    if (byte == ';' || byte >= 0x80) return false;
    if (byte == '%' && i + 1 < path->size() && ((*path)[i + 1] == 'u' || (*path)[i + 1] == 'U')) return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path->find_first_of("/\\", start);
    // For the last segment `end` is npos, and `substr` limits the length to what remains. Only a
    // segment of exactly ".." is refused; a name such as "a..b" passes.
    if (std::string_view(*path).substr(start, end - start) == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace kelo
