// The rules behind the one answer the launcher gives at every moment: can the player play on the
// chosen server, and if not, why not. Pure: the caller gathers the facts and passes the time.
#pragma once

#include <span>
#include <string>

namespace kelo {

// Whether the mod ids a server reports (b) agree with a list held for it (a). Strict: the same
// ids in the same order. Loose, for a server that may report only part of its list: b is empty,
// or b is the tail of a, or b is the head of a.
bool mods_list_matches(std::span<const std::string> a, std::span<const std::string> b, bool loose);

}  // namespace kelo
