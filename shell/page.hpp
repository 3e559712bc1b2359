// The page the window shows: one HTML document, held brotli-compressed in the program and
// decompressed when the web view asks for it, with the script policy that goes with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kelo {

namespace page_data {
extern const unsigned char compressed[];
extern const std::size_t compressed_size;
extern const std::size_t document_size;
// "sha256-" and the Base64 digest of the page's one inline module script.
extern const char script_hash[];
}  // namespace page_data

// The scheme and origin the page is served from; commands are taken only from this origin.
inline constexpr std::string_view app_scheme = "kelo";
inline constexpr std::string_view app_origin = "kelo://localhost";
inline constexpr std::string_view app_page = "kelo://localhost/index.html";

// The decompressed document.
tl::expected<std::string, std::string> page_document();

// The Content-Security-Policy header sent with the page; `script_hash` is the one inline
// script allowed to run, `voice_authority` the voice server the page may reach (host, and port
// when not 443).
std::string page_policy(std::string_view script_hash, std::string_view voice_authority);

// Whether `uri` is a document of the app origin (the origin itself, or a path under it).
bool is_app_uri(std::string_view uri);

}  // namespace kelo
