/*
 * Checks the rules for the stored sign-in key and the session state around it. A session starts
 * with a restored key or none, and replace_key then moves it on by raising the generation and
 * dropping what was learnt about the old key. An attempt runs beside the key with its own id and a
 * stop flag that its tasks can share. cancel_attempt raises that flag, while finish_signin_attempt
 * ends an attempt by id and records the problem, if there is one.
 */
#include "core/signin_session.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

using namespace std::chrono_literals;

// Exactly 32 characters, the shortest length accepted, with both '-' and '_' among them, so adding
// one character tests the alphabet and not the length.
const std::string kKey32 = "abcdefghijklmnopqrstuvwxyzABCD-_";

TEST(SigninKeyRule, LengthCharactersAndTrimming) {
  struct Case {
    std::string text;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {std::string(31, 'a'), std::nullopt},
      {std::string(32, 'a'), std::string(32, 'a')},
      {std::string(256, 'Z'), std::string(256, 'Z')},
      {std::string(257, 'Z'), std::nullopt},
      {kKey32, kKey32},
      {kKey32 + ".", std::nullopt},
      {kKey32 + "~", std::nullopt},
      {kKey32 + "+", std::nullopt},
      {" \t" + kKey32 + "\r\n", kKey32},
      {kKey32.substr(0, 16) + " " + kKey32.substr(16), std::nullopt},
      // Trimming happens before the length is measured.
      {"   " + std::string(31, 'a') + "   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signin_key(c.text), c.key) << c.text;
}

TEST(SignInSession, StartRestoresTheKeyAsGenerationOne) {
  const auto now = std::chrono::steady_clock::now();
  auto session = signin_session_at_start(true, kKey32, now);
  EXPECT_EQ(current_key(session), (KeyCopy{kKey32, 1}));
  EXPECT_EQ(session.confirm_due, now);
  EXPECT_EQ(sign_in_status(session), (SignInStatus{true, SignInState::SignedIn, std::nullopt}));

  // Starting signed out still counts as generation 1, but nothing is due for confirmation because
  // there is no key to confirm.
  auto signed_out = signin_session_at_start(true, std::nullopt, now);
  EXPECT_EQ(signed_out.generation, 1u);
  EXPECT_FALSE(current_key(signed_out));
  EXPECT_FALSE(signed_out.confirm_due);

  // Without a site the key is not taken, whatever was stored.
  auto no_site = signin_session_at_start(false, kKey32, now);
  EXPECT_EQ(sign_in_status(no_site), (SignInStatus{false, SignInState::SignedOut, std::nullopt}));
}

TEST(SignInSession, ReplacingTheKeyForgetsWhatWasLearntAboutTheOldOne) {
  const auto now = std::chrono::steady_clock::now();
  auto session = signin_session_at_start(true, kKey32, now);
  session.confirmed_account = ConfirmedAccount{76561197960265729ULL, "name", std::nullopt};
  session.avatar_cache = std::pair{std::string("https://a/"), std::string("data:")};
  session.confirm_failure_logged = true;
  session.confirm_due = now + 100s;
  session.problem = SignInProblem::Denied;
  session.attempt = SigninAttempt{4};

  // The generation rises from 1 to 2, so a KeyCopy taken before the change no longer compares
  // equal to the current one.
  replace_key(session, kKey32 + "x", now + 1s);
  EXPECT_EQ(current_key(session), (KeyCopy{kKey32 + "x", 2}));
  EXPECT_FALSE(session.confirmed_account);
  EXPECT_FALSE(session.avatar_cache);
  EXPECT_FALSE(session.confirm_failure_logged);
  EXPECT_EQ(session.confirm_due, now + 1s);
  // The attempt and the notice are the flow's business.
  EXPECT_EQ(session.problem, SignInProblem::Denied);
  EXPECT_TRUE(session.attempt);

  replace_key(session, std::nullopt, now + 2s);
  // Removing the key is a replacement too: the generation goes to 3 rather than back to a start
  // value.
  EXPECT_EQ(session.generation, 3u);
  EXPECT_FALSE(session.confirm_due);
  EXPECT_EQ(sign_in_status(session).state, SignInState::SignedOut);
}

TEST(SignInSession, CancelStopsTheAttemptsTasks) {
  SignInSession session;
  cancel_attempt(session);  // nothing running
  session.attempt = SigninAttempt{7};
  // The handle is copied first because cancel_attempt empties session.attempt, and the flag must
  // still be readable afterwards.
  const auto flag = session.attempt->stopped;
  EXPECT_TRUE(signin_attempt_active(session, 7));
  EXPECT_FALSE(signin_attempt_active(session, 6));

  cancel_attempt(session);
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(session.attempt);
  EXPECT_FALSE(signin_attempt_active(session, 7));

  // A stopped attempt still held is not active.
  session.attempt = SigninAttempt{8};
  session.attempt->stopped->store(true);
  EXPECT_FALSE(signin_attempt_active(session, 8));
}

TEST(SignInSession, FinishingOnlyEndsTheAttemptWithThatId) {
  SignInSession session;
  session.attempt = SigninAttempt{3};
  session.problem = SignInProblem::Denied;

  // Id 2 is not the held id 3, so a late result from an older attempt leaves both the attempt and
  // its notice alone.
  EXPECT_FALSE(finish_signin_attempt(session, 2, SignInProblem::Failed));
  EXPECT_TRUE(session.attempt);
  EXPECT_EQ(session.problem, SignInProblem::Denied);

  // The time-out: the attempt ends without a notice.
  const auto flag = session.attempt->stopped;
  EXPECT_TRUE(finish_signin_attempt(session, 3, std::nullopt));
  EXPECT_FALSE(session.attempt);
  EXPECT_FALSE(session.problem);
  // Finishing leaves the stop flag down, unlike cancel_attempt, which raises it.
  EXPECT_FALSE(flag->load());

  // Once ended (or cancelled), the same id changes nothing.
  EXPECT_FALSE(finish_signin_attempt(session, 3, SignInProblem::Failed));
  EXPECT_FALSE(session.problem);

  // A stopped attempt is still finished by its id.
  session.attempt = SigninAttempt{4};
  session.attempt->stopped->store(true);
  // Here the id alone decides, whereas signin_attempt_active also wants the flag down.
  EXPECT_TRUE(finish_signin_attempt(session, 4, SignInProblem::Failed));
  EXPECT_EQ(sign_in_status(session).problem, SignInProblem::Failed);
}

}  // namespace
}  // namespace kelo
