// What Steam is doing with the installed game, as its app manifest and content log tell it.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelo {

// In this order; the diagnostics report prints their names.
enum class DayzStateKind {
  UpToDate,
  UpdateQueued,
  Downloading,
  Applying,
  UpdatePaused,
  Validating,
  FilesBroken,
  Unknown,
};

struct DayzState {
  DayzStateKind kind = DayzStateKind::Unknown;
  // Only for Downloading: the bytes still to download, 0 when Steam gives no number.
  std::uint64_t size = 0;
  friend bool operator==(const DayzState&, const DayzState&) = default;
};

// "UpToDate", "UpdateQueued", ... "Unknown".
std::string_view dayz_state_name(DayzStateKind kind);

// The state Steam's StateFlags number stands for (only its low 32 bits count). The tests run in
// a fixed order, because Steam sets several bits at once: validating, paused, applying
// (staging without downloading, or committing), downloading (with `bytes_to_download`), files
// missing or corrupt, update required, fully installed; anything else is Unknown.
DayzState dayz_state_from_flags(std::uint64_t state_flags, std::uint64_t bytes_to_download);

}  // namespace kelo
