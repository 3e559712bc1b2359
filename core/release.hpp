// The release manifest of the launcher's self-update and the rules around a release: which
// entry serves this installation and whether its address lies next to the manifest.
//
// The manifest is a JSON object:
//   {"version": "0.1.6", "notes": "...", "platforms": {"linux-x86_64-appimage":
//     {"url": "https://.../KELO-0.1.6.AppImage", "signature": "<minisign signature file or its base64>"}}}
// An entry is looked up as "linux-{arch}-{kind}" and then "linux-{arch}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace kelo {

// How this installation was made, which decides how a package replaces it.
enum class PackageKind : std::uint8_t { AppImage, Deb, Rpm };
std::string_view package_kind_name(PackageKind kind);  // "appimage", "deb", "rpm"

struct Release {
  std::string version;
  std::string url;
  std::string signature;
};

// The release of the manifest for this architecture and kind; none when the manifest offers
// nothing newer than `current` or nothing for this system. A manifest that cannot be read fails
// with "the release manifest is not valid: {}".
tl::expected<std::optional<Release>, std::string> read_release_manifest(std::string_view text,
                                                                        std::string_view current,
                                                                        std::string_view arch, PackageKind kind);

// An address cut into its parts; the scheme and host lower-cased.
struct UrlParts {
  std::string scheme;
  std::string authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  // scheme "://" authority path ["?" query] ["#" fragment]
  std::string text() const;
};
std::optional<UrlParts> parse_url(std::string_view text);

// The text with its percent escapes decoded, again and again until none is left that decodes
// ("%252e" gives "."); a "%" not followed by two hexadecimal digits stays as it is. None when
// escapes are still left after `max_percent_decodings` rounds (no address needs that many, and
// the rounds are bounded).
inline constexpr int max_percent_decodings = 8;
std::optional<std::string> percent_decode_fully(std::string_view text);

// A release is accepted only over https, without a query, below the manifest's own directory
// (byte for byte), and without a step up: no ".." segment in its path once that is decoded
// fully, "/" and "\" both counting as separators (a server may decode "%2f" or "%5c" before it
// resolves dot segments). A path that does not decode fully is refused, and so is one that holds,
// once decoded, a ";", a "%u" escape or a byte of 0x80 or more (other readings of a dot or of a
// segment's end that some servers apply).
bool is_next_to_manifest(std::string_view manifest_url, const UrlParts& release);

}  // namespace kelo
