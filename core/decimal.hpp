// The one rule for unsigned decimal numbers in outside text: Steam's files, the kernel's counters.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelo {

// An optional "+" and one or more ASCII digits, fitting in 64 bits; nothing for anything else (a
// sign "-", blanks, an empty text).
std::optional<std::uint64_t> parse_u64_text(std::string_view text);

}  // namespace kelo
