/*
 * Reduces a set of state bits that may overlap to a single state, the first matching test
 * deciding, and gives states their printed names.
 */
#include "core/dayz_state.hpp"

namespace kelo {

std::string_view dayz_state_name(DayzStateKind kind) {
  switch (kind) {
    case DayzStateKind::UpToDate: return "UpToDate";
    case DayzStateKind::UpdateQueued: return "UpdateQueued";
    case DayzStateKind::Downloading: return "Downloading";
    case DayzStateKind::Applying: return "Applying";
    case DayzStateKind::UpdatePaused: return "UpdatePaused";
    case DayzStateKind::Validating: return "Validating";
    case DayzStateKind::FilesBroken: return "FilesBroken";
    case DayzStateKind::Unknown: return "Unknown";
  }
  // Reached only for a value outside the enum.
  return "Unknown";
}

DayzState dayz_state_from_flags(std::uint64_t state_flags, std::uint64_t bytes_to_download) {
  const std::uint64_t f = state_flags & 0xFFFF'FFFFu;
  constexpr std::uint64_t update_required = 0x2, fully_installed = 0x4;
  constexpr std::uint64_t files_missing = 0x20, files_corrupt = 0x80;
  constexpr std::uint64_t update_running = 0x100, update_paused = 0x200, update_started = 0x400;
  constexpr std::uint64_t validating = 0x20000, adding_files = 0x40000, preallocating = 0x80000;
  constexpr std::uint64_t downloading = 0x100000, staging = 0x200000, committing = 0x400000;

  if (f & validating) return {DayzStateKind::Validating};
  if (f & update_paused) return {DayzStateKind::UpdatePaused};
  // Staging while still downloading counts as a download: 0x300000 passes on to the next test,
  // whereas 0x200000 alone is Applying.
  if (((f & staging) && !(f & downloading)) || (f & committing)) return {DayzStateKind::Applying};
  if (f & (update_running | update_started | adding_files | preallocating | downloading | staging)) {
    return {DayzStateKind::Downloading, bytes_to_download};
  }
  // Tested after the running work, so 0x120 (files missing, update running) reports Downloading.
  if (f & (files_missing | files_corrupt)) return {DayzStateKind::FilesBroken};
  // Must precede the installed test: 0x6 is an installed game that requires an update and would
  // otherwise come out as UpToDate.
  if (f & update_required) return {DayzStateKind::UpdateQueued};
  if (f & fully_installed) return {DayzStateKind::UpToDate};
  return {DayzStateKind::Unknown};
}

}  // namespace kelo
