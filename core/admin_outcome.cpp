/*
 * Turns an outcome into its log text, quoting the reason for the two kinds that carry one.
 */
#include "core/admin_outcome.hpp"

#include "core/text.hpp"

namespace kelo {

std::string admin_outcome_log_form(const AdminOutcome& o) {
  switch (o.kind) {
    case AdminOutcome::Kind::Done: return "Done";
    case AdminOutcome::Kind::Nothing: return "Nothing";
    case AdminOutcome::Kind::Declined: return "Declined";
    case AdminOutcome::Kind::NoGame: return "NoGame";
    case AdminOutcome::Kind::Failed: return "Failed(" + text::debug_quote(o.text) + ")";
    case AdminOutcome::Kind::Unfinished: return "Unfinished(" + text::debug_quote(o.text) + ")";
  }
  // Reached only when `kind` holds a value outside the enumeration.
  return "Failed(\"\")";
}

}  // namespace kelo
