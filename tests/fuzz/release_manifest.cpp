// The self-update's release manifest and the check of the release's address. The first byte
// picks the installation's kind; the rest is the manifest. A release offered is newer than the
// running version and holds the manifest's own entry; an address that reads writes back to a
// text that reads the same; an address accepted beside the manifest starts with the manifest's
// directory and holds no ".." segment once its path is decoded fully ("%2e", "%2f", "%5c" and
// their escapes decoded again) and cut at "/" and "\".
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/release.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

using namespace kelo;

constexpr std::string_view manifest_url = "https://updates.example.org/kelo/stable/manifest.json";
constexpr std::string_view current = "0.1.6";

// The path as a server may finally see it, decoded as often as any escape is left, then cut at
// "/" and "\": does a segment step up?
bool has_step_up(std::string path) {
  for (bool changed = true; changed;) {
    changed = false;
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
        decoded.push_back(static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16)));
        i += 2;
        changed = true;
      } else {
        decoded.push_back(path[i]);
      }
    }
    path = std::move(decoded);
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  std::size_t start = 0;
  for (std::size_t end; (end = path.find('/', start)) != std::string::npos; start = end + 1) {
    if (path.compare(start, end - start, "..") == 0) return true;
  }
  return path.compare(start, std::string::npos, "..") == 0;
}

void check_url(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return;
  if (url->authority.empty() || !url->path.starts_with('/')) fuzz::fault("an address without authority or path");
  const auto again = parse_url(url->text());
  if (!again || again->text() != url->text() || again->path != url->path || again->query != url->query ||
      again->fragment != url->fragment || again->authority != url->authority) {
    fuzz::fault("the address does not read back");
  }
  if (!is_next_to_manifest(manifest_url, *url)) return;
  if (url->scheme != "https" || url->query) fuzz::fault("an accepted address that is not plain https");
  if (!url->text().starts_with("https://updates.example.org/kelo/stable/")) {
    fuzz::fault("an accepted address outside the manifest's directory");
  }
  if (has_step_up(url->path)) fuzz::fault("an accepted step up");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  if (size == 0) return 0;
  const PackageKind kind = static_cast<PackageKind>(data[0] % 3);
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  check_url(text);
  const auto release = read_release_manifest(text, current, "x86_64", kind);
  if (!release) {
    if (!release.error().starts_with("the release manifest is not valid: ")) fuzz::fault("an unnamed failure");
    return 0;
  }
  if (!*release) return 0;
  const auto offered = parse_version((*release)->version);
  if (!offered || !(*offered > *parse_version(current))) fuzz::fault("a release that is not newer");
  check_url((*release)->url);
  return 0;
}
