// The page the browser shows when it comes back to the launcher from the site's sign-in: whether
// it worked and that the tab can be closed, in the interface's language. It is self-contained
// (inline style and mark) and its policy allows nothing but that one style, pinned by hash.
#pragma once

#include <string>
#include <string_view>

#include "core/language.hpp"

namespace kelo {

// The whole page for the outcome, in the language.
std::string result_page_html(bool success, Language language);

// "default-src 'none'; style-src 'sha256-{}'" with the standard base64 of the SHA-256 digest of
// the page's style text.
const std::string& result_page_csp();

// The exact style text inside the page's style element.
std::string_view result_page_style();

}  // namespace kelo
