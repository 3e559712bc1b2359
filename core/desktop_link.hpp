// What a link handed to the desktop opener may hold. The link reaches the opener as one argument,
// never through a shell, so only bytes that could change how it is read are refused.
#pragma once

#include <string_view>

namespace kelo {

// True when `link` has no control character (below 0x20, or DEL), no blank, no double quote and
// no backslash. Fragments, queries and non-ASCII text are fine; the news readers keep their own,
// stricter rule for links from news posts.
bool is_openable_link_text(std::string_view link);

}  // namespace kelo
