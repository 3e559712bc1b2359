// The self-update part of the coordinator's state: the release the last good check offered, how
// the check and the installation stand, when the update loop looks next, and which version was
// tried last. Pure data: read and changed on the strand that owns the state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/launch_watch.hpp"

namespace kelo {

// How the last update check ended. A check under way leaves it as it was until it ends.
enum class UpdateCheck { NotChecked, Checked, Failed };
// Where the last installation that passed its guard stands.
enum class UpdateInstall { Idle, Installing, Failed };

// The self-update's phase. A check and an installation can run at the same time (the check
// command and the loop's installation take different locks), and each one's last outcome stays
// on show through the other's runs, so they are kept apart; a check that both succeeded and
// failed, or an installation both running and failed, cannot be written down.
struct UpdatePhase {
  UpdateCheck check = UpdateCheck::NotChecked;
  bool checking = false;
  UpdateInstall install = UpdateInstall::Idle;
  friend bool operator==(const UpdatePhase&, const UpdatePhase&) = default;
};

struct UpdateState {
  std::optional<std::string> available;       // the newer release the last good check offered
  std::optional<std::string> install_note;    // why the last installation did not finish
  std::optional<std::uint64_t> checked_at;    // unix seconds of the last good check
  UpdatePhase phase;
  std::optional<MonotonicTime> next_check;    // when the update loop checks again
  std::optional<std::string> install_attempt; // the version whose installation began last
  std::uint64_t install_counter = 0;          // raised by each installation that begins
};

}  // namespace kelo
