/*
 * Carries out the changes to a sign-in session that the caller passes in, taking no lock itself.
 * Key changes go through replace_key, which keeps the generation in step with the key, while
 * attempts are matched by id so that a late result cannot touch a newer attempt.
 */
#include "core/signin_session.hpp"

namespace kelo {

SignInSession signin_session_at_start(bool available, std::optional<std::string> key, SteadyInstant now) {
  SignInSession session;
  session.available = available;
  replace_key(session, available ? std::move(key) : std::nullopt, now);
  return session;
}

void replace_key(SignInSession& session, std::optional<std::string> key, SteadyInstant now) {
  session.confirm_due = key ? std::optional(now) : std::nullopt;
  session.key = std::move(key);
  // Counts even when the new key equals the old one, so a KeyCopy taken earlier can be recognised
  // as outdated.
  ++session.generation;
  session.confirmed_account.reset();
  session.avatar_cache.reset();
  session.confirm_failure_logged = false;
}

std::optional<KeyCopy> current_key(const SignInSession& session) {
  if (!session.key) return std::nullopt;
  return KeyCopy{*session.key, session.generation};
}

void cancel_attempt(SignInSession& session) {
  if (!session.attempt) return;
  // Set before the reset, which drops the session's own pointer to the flag.
  session.attempt->stopped->store(true);
  session.attempt.reset();
}

bool signin_attempt_active(const SignInSession& session, std::uint64_t id) {
  return session.attempt && session.attempt->id == id && !session.attempt->stopped->load();
}

bool finish_signin_attempt(SignInSession& session, std::uint64_t id, std::optional<SignInProblem> problem) {
  if (!session.attempt || session.attempt->id != id) return false;
  session.attempt.reset();
  // Overwrites an earlier notice, and none clears it.
  session.problem = problem;
  return true;
}

SignInStatus sign_in_status(const SignInSession& session) {
  return SignInStatus{session.available, session.key ? SignInState::SignedIn : SignInState::SignedOut,
                      session.problem};
}

}  // namespace kelo
