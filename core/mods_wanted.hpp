// Which mods of a readiness verdict Steam should fetch: those waiting for an update, all those
// the server needs, and those the launcher may fetch without being asked.
#pragma once

#include <optional>

#include "core/mods_request.hpp"
#include "core/readiness_record.hpp"
#include "core/settings.hpp"

namespace kelo {

// The mod at the manifest the server's passport names, else the one the Workshop publishes.
ModRef mod_ref_of(const ModEntry& entry);

// The mods waiting for an update, while the verdict's notice says so.
std::optional<ModSet> pending_mod_updates(const Readiness& verdict);

// Every mod the server needs that Steam should fetch, once nothing before the mods stands in the
// way.
std::optional<ModSet> mods_to_download(const Readiness& verdict);

// The mods the launcher may fetch by itself: only with automatic downloads on and an accepted
// passport; mods the player does not have yet only with their consent; never a mod the server
// rejects.
std::optional<ModSet> auto_download_set(const Readiness& verdict, const Settings& settings);

}  // namespace kelo
