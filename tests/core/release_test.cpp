/*
 * Exercises the steps between a release manifest and the address of a package: parse_url splits an
 * address, is_next_to_manifest decides whether it lies under the manifest's directory, and
 * read_release_manifest turns JSON into a release or an error text. That last result has two
 * layers, an outer error for a manifest that can't be read and an inner empty value when it offers
 * nothing newer for this system. The tests share just the manifest address and a text builder, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include "core/release.hpp"

namespace kelo {
namespace {

// The part up to the last "/" is the prefix that a release address has to share; the file name
// latest.json plays no part in the comparison.
constexpr std::string_view manifest = "https://cdn.example/launcher/kelo/latest.json";

// Scheme, host and directory have to agree together, so http is refused even when the rest is the
// same. What follows the prefix is then judged by itself: "..a" is an ordinary name, because only
// a whole segment of two dots climbs, and %20 and %7e are accepted because they decode to a blank
// and a tilde. A "?" is refused even with nothing after it.
TEST(Release, ReleaseMustLieNextToTheManifest) {
  const struct {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://cdn.example/launcher/kelo/KELO-0.1.6.AppImage", true},
      {"https://cdn.example/launcher/kelo/0.1.6/KELO.AppImage", true},  // a subdirectory
      {"HTTPS://CDN.example/launcher/kelo/KELO.AppImage", true},        // scheme and host as parsed
      {"http://cdn.example/launcher/kelo/KELO-0.1.6.AppImage", false},
      {"https://cdn.example/launcher/other/KELO-0.1.6.AppImage", false},  // a sibling directory
      {"https://cdn.example/launcher/kelo/KELO-0.1.6.AppImage?x=1", false},
      {"https://cdn.example/launcher/kelo/KELO-0.1.6.AppImage?", false},
      {"https://cdn.example.evil/launcher/kelo/KELO.AppImage", false},
      {"https://evil.example/launcher/kelo/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/../../x/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/%2e%2E/x/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/..", false},
      {"https://cdn.example/launcher/kelo/..a/KELO.AppImage", true},
      {"https://cdn.example/launcher/kelo/KELO%200.1.6.AppImage", true},
      // A server may decode an encoded separator before it resolves dot segments.
      {"https://cdn.example/launcher/kelo/..%2f..%2fother/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/%2e%2e%2fother/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/%2E%2E%2Fother/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/..%5c..%5cother/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/x/..%2F..%2F..%2FKELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/%252e%252e%252fother/KELO.AppImage", false},  // encoded twice
      {"https://cdn.example/launcher/kelo/..%2fKELO.AppImage", false},
      // Escapes that take more rounds of decoding than any address needs.
      {"https://cdn.example/launcher/kelo/%2525252525252525252e/KELO.AppImage", false},
      // A server that takes ";" as the start of path parameters reads "..;" as "..".
      {"https://cdn.example/launcher/kelo/..;/other/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/..%3b/other/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/..%253B/other/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/KELO.AppImage;x", false},
      // "%u" escapes, which some servers decode as UTF-16 units.
      {"https://cdn.example/launcher/kelo/%u002e%u002e/other/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/%U002E%U002E/other/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/%25u002e%25u002e/other/KELO.AppImage", false},
      // Bytes of 0x80 or more: overlong UTF-8 dots, other encoded or raw non-ASCII bytes.
      {"https://cdn.example/launcher/kelo/%c0%ae%c0%ae/other/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/%C0%AE%C0%AE%C0%AF/KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/%e0%80%ae./KELO.AppImage", false},
      {"https://cdn.example/launcher/kelo/KELO-\xc3\xa9.AppImage", false},
      {"https://cdn.example/launcher/kelo/%7eKELO_0.1.6-1+x.AppImage", true},
  };
  for (const auto& c : cases) {
    // Every row has to parse, the refused ones too, so that a false result comes from the
    // directory check and not from malformed text. The assertion also guards the dereference of
    // url below it.
    const auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(is_next_to_manifest(manifest, *url), c.accepted) << c.url;
  }
  // A manifest address without "/" gives an empty prefix.
  EXPECT_TRUE(is_next_to_manifest("latest.json", *parse_url("https://anywhere/x")));
}

// An empty host is refused both at the end of the text and before a path. A raw blank makes
// parsing fail, whereas the same blank written as %20 is accepted in the test above.
TEST(Release, AddressesThatDoNotParseAreRefused) {
  for (const char* text : {"", "cdn.example/x", "https://", "https:///x", "https://a/b c", "https://a\\b/x"})
    EXPECT_FALSE(parse_url(text)) << text;
}

// Builds a manifest with a single platform entry. Both arguments are pasted in without JSON
// escaping, so they must not contain quotes or backslashes.
std::string manifest_text(std::string_view version, std::string_view key) {
  return std::string(R"({"version":")") + std::string(version) + R"(","notes":"n","platforms":{")" +
         std::string(key) + R"(":{"url":"https://h/p","signature":"s"}}})";
}

// The running version is 0.1.5 in each row, and only a greater one counts: 0.10.0 wins at its
// second number, 10 against 1. A key that ends in a package kind isn't used for another kind, so
// the -deb entry gives an AppImage nothing, while plain linux-x86_64 serves both kinds.
TEST(Release, ManifestGivesTheNewerReleaseForThisSystem) {
  const struct {
    std::string text;
    PackageKind kind;
    std::optional<std::string> version;  // none: no release
  } cases[] = {
      {manifest_text("0.1.6", "linux-x86_64-appimage"), PackageKind::AppImage, "0.1.6"},
      {manifest_text("0.1.6", "linux-x86_64"), PackageKind::Deb, "0.1.6"},
      {manifest_text("0.1.6", "linux-x86_64-deb"), PackageKind::AppImage, std::nullopt},
      {manifest_text("0.1.6", "linux-aarch64"), PackageKind::AppImage, std::nullopt},
      {manifest_text("0.1.5", "linux-x86_64"), PackageKind::AppImage, std::nullopt},  // the running one
      {manifest_text("0.1.4", "linux-x86_64"), PackageKind::AppImage, std::nullopt},
      {manifest_text("0.10.0", "linux-x86_64"), PackageKind::AppImage, "0.10.0"},
  };
  for (const auto& c : cases) {
    const auto release = read_release_manifest(c.text, "0.1.5", "x86_64", c.kind);
    ASSERT_TRUE(release) << c.text << ": " << release.error();
    // The assertion has settled the outer result, so has_value here asks the optional inside it.
    // Both branches become an optional string, which lets "no release" compare equal to the
    // table's nullopt.
    EXPECT_EQ(release->has_value() ? std::optional((*release)->version) : std::nullopt, c.version) << c.text;
  }
  // The table compares versions alone, so this reads one more manifest to check that url and
  // signature come through unchanged from the platform entry.
  const auto full = read_release_manifest(manifest_text("0.1.6", "linux-x86_64"), "0.1.5", "x86_64", PackageKind::Deb);
  EXPECT_EQ((*full)->url, "https://h/p");
  EXPECT_EQ((*full)->signature, "s");
}

// A missing or malformed version is an error, unlike an old version or an absent platform, which
// the test above expects as an empty release. Broken JSON and valid JSON of another type, such as
// a list, share one text. Errors are compared whole, so rewording a message breaks its row.
TEST(Release, UnreadableManifestsSayWhy) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[]", "the release manifest is not valid: not a JSON object"},
      {"{", "the release manifest is not valid: not a JSON object"},
      {R"({"platforms":{}})", "the release manifest is not valid: no version"},
      {R"({"version":"v1","platforms":{}})", "the release manifest is not valid: version v1 is not major.minor.patch"},
      {R"({"version":"0.2.0"})", "the release manifest is not valid: no platforms"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
       "the release manifest is not valid: an entry without url or signature"},
  };
  for (const auto& c : cases) {
    const auto release = read_release_manifest(c.text, "0.1.5", "x86_64", PackageKind::AppImage);
    ASSERT_FALSE(release) << c.text;
    EXPECT_EQ(release.error(), c.error);
  }
}

}  // namespace
}  // namespace kelo
