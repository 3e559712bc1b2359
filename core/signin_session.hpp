// What the launcher keeps about the player's sign-in to the community site: the site key with a
// generation number, the browser sign-in attempt that is running, the account the site
// confirmed, and the notice left by an attempt that ended badly. It lives in the coordinator's
// state and is read and changed only under its mutex; the interface sees it as `SignInStatus`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/feed_records.hpp"
#include "core/site_answers.hpp"

namespace kelo {

using SteadyInstant = std::chrono::steady_clock::time_point;

// One running browser sign-in. `stopped` is shared with the attempt's own tasks (the waiting
// sign-in and the loopback server's wait loop), which read it without the mutex; it only ever
// goes from false to true.
struct SigninAttempt {
  std::uint64_t id = 0;
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
};

struct SignInSession {
  std::optional<std::string> key;  // present means signed in; never logged or shown
  std::optional<std::pair<std::string, std::string>> avatar_cache;  // avatar address, data URL
  std::optional<ConfirmedAccount> confirmed_account;
  std::optional<SteadyInstant> confirm_due;  // when the account confirmation next asks
  std::uint64_t generation = 0;              // counts the key's changes since start
  std::optional<SigninAttempt> attempt;
  std::uint64_t attempt_counter = 0;  // id of the last attempt started
  bool available = false;             // this build has a site address
  bool confirm_failure_logged = false;
  std::optional<SignInProblem> problem;  // notice of the last attempt that ended badly
};

// The key with the generation it belongs to.
struct KeyCopy {
  std::string key;
  std::uint64_t generation = 0;
  friend bool operator==(const KeyCopy&, const KeyCopy&) = default;
};

// The session of a fresh start: nothing held, then `replace_key` with the restored key, so the
// generation is 1 and a restored key's confirmation is due at once. Without `available` the
// key is ignored.
SignInSession signin_session_at_start(bool available, std::optional<std::string> key, SteadyInstant now);

// Sets the key (none signs out), counts a new generation and forgets everything learned about
// the old key: the confirmed account, the avatar cache and the logged failure. The
// confirmation is due `now` with a key, never without one. The attempt and the notice stay.
void replace_key(SignInSession& session, std::optional<std::string> key, SteadyInstant now);

// A copy of the key and its generation; nothing when signed out.
std::optional<KeyCopy> current_key(const SignInSession& session);

// Takes the running attempt out of the session and marks it stopped, so its tasks end.
void cancel_attempt(SignInSession& session);

// True when attempt `id` is the one held and has not been stopped.
bool signin_attempt_active(const SignInSession& session, std::uint64_t id);

// Ends attempt `id` with the notice given (none for a time-out) when it is the one held; the
// stop flag is not consulted. True when the session changed, so the caller publishes.
bool finish_signin_attempt(SignInSession& session, std::uint64_t id, std::optional<SignInProblem> problem);

// The snapshot's view.
SignInStatus sign_in_status(const SignInSession& session);

}  // namespace kelo
