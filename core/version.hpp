// Launcher version texts ("major.minor.patch") and the game client/server version match.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend auto operator<=>(const Version&, const Version&) = default;
};

// Exactly three dot-separated decimal parts, each without sign or leading zero and fitting in
// 64 bits; the text is not trimmed.
std::optional<Version> parse_version(std::string_view text);

// The minimum text, unchanged, when the running launcher is older than it (or when either text
// is not a valid version); nothing when there is no minimum or the launcher meets it.
std::optional<std::string> launcher_below_minimum(std::string_view launcher_version,
                                                  const std::optional<std::string>& minimum);

// True when the texts are equal, or the client's text is the server's followed by "." and more
// (a build number the server does not report). Byte comparison, no numeric reading.
bool versions_match(std::string_view client, std::string_view server);

enum class VersionOrder : std::uint8_t { Newer, Older, Undecided };

// Dotted game versions compared numerically part by part ("1.10" is newer than "1.9"), a against
// b. Each part is decimal digits with an optional leading "+" and must fit in 64 bits, otherwise
// the answer is undecided. When the shorter text's parts all match, a is older when it has fewer
// parts and undecided otherwise: "1.2.1" is not known to be newer than "1.2".
VersionOrder compare_versions(std::string_view a, std::string_view b);

}  // namespace kelo
