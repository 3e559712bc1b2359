// How an administrator action ended, and its form in log lines: Done, Nothing, Declined, NoGame,
// Failed("reason"), Unfinished("reason").
#pragma once

#include <cstdint>
#include <string>

namespace kelo {

struct AdminOutcome {
  enum class Kind : std::uint8_t { Done, Nothing, Declined, NoGame, Failed, Unfinished };
  Kind kind = Kind::Done;
  std::string text;  // the reason, for Failed and Unfinished

  static AdminOutcome failed(std::string reason) { return {Kind::Failed, std::move(reason)}; }
  static AdminOutcome unfinished(std::string reason) { return {Kind::Unfinished, std::move(reason)}; }
  // Done or Nothing: the change is in place.
  bool in_place() const { return kind == Kind::Done || kind == Kind::Nothing; }
  friend bool operator==(const AdminOutcome&, const AdminOutcome&) = default;
};

std::string admin_outcome_log_form(const AdminOutcome& outcome);

inline constexpr std::string_view admin_not_on_this_system = "not on this system";
inline constexpr std::string_view admin_action_busy = "another administrator action is still in progress";

}  // namespace kelo
