// The Workshop items of DayZ as Steam keeps them: its record of the installed items
// (appworkshop_221100.acf), the items' folders, their published details from the Steam Web API,
// and forgetting an item so that Steam fetches it afresh. Blocking calls without state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/workshop_item.hpp"

namespace kelo {

// One item per id, in order. Never fails: anything unreadable counts as absent.
std::vector<WorkshopItem> read_workshop_state(const std::filesystem::path& library,
                                              const std::vector<std::string>& ids);

// The curl arguments of one details request for `ids`.
std::vector<std::string> workshop_details_args(const std::vector<std::string>& ids);

// The largest details answer read from curl: a few hundred items' details take well under this.
inline constexpr std::size_t workshop_details_max_bytes = 4 << 20;
// The longest wait for curl's answer (it gives up itself after 4 s).
inline constexpr std::chrono::milliseconds workshop_details_wait{10'000};

// The published details of `ids` through the system's curl (4 s at most), keyed by id; items
// Steam did not answer for are missing. Nothing when curl or its answer failed, or the answer is
// longer than `workshop_details_max_bytes`.
std::optional<std::map<std::string, WorkshopDetails>> fetch_workshop_details(
    const std::vector<std::string>& ids);

// Removes the item from Steam's record (both the installed and the details entries) and removes
// its content and download folders, links not followed. Errors: "not a Workshop id", or
// "{path}: {error}".
tl::expected<void, std::string> forget_workshop_item(const std::filesystem::path& library,
                                                     std::string_view id);

}  // namespace kelo
