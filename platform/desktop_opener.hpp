// Handing links to the desktop: web addresses to the browser through "xdg-open", application
// links (the community chat's own scheme, Steam links) to the application registered for their
// scheme, with the web address as the fallback.
#pragma once

#include <string_view>

#include "platform/io_error.hpp"

namespace kelo {

// The link schemes the launcher itself hands to desktop applications.
inline constexpr std::string_view app_link_schemes[] = {"discord", "steam"};

// Starts "xdg-open" with the link detached. Fails with "not an https address" when the link
// does not begin with "https://" or holds a byte a link may not (`is_openable_link_text`).
IoResult<void> open_https_link(std::string_view link);

// Opens `app_link` with the desktop's handler for its scheme when its scheme is one of
// `app_link_schemes` and "xdg-mime" names a handler; otherwise opens `fallback` as with
// `open_https_link`.
IoResult<void> open_app_link(std::string_view app_link, std::string_view fallback);

}  // namespace kelo
