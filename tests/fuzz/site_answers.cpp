// The site's answers to the sign-in and its played-time and staff lists, with status 200. The
// first byte picks the answer; the rest is its body. What is accepted keeps to the rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/played_staff.hpp"
#include "core/site_answers.hpp"
#include "core/text.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  if (size == 0) return 0;
  const std::string_view body = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const auto key = accepted_token_key(200, body);
      if (key && !is_site_key(*key)) fuzz::fault("a token key outside the site key rule");
      return 0;
    }
    case 1: {
      const AccountVerdict verdict = apply_account_answer(200, body);
      if (verdict.account) {
        if (verdict.outcome != AccountOutcome::Confirmed) fuzz::fault("an account without confirmation");
        if (verdict.account->avatar_url && !allowed_avatar_url(*verdict.account->avatar_url)) {
          fuzz::fault("an avatar address outside the rule");
        }
        if (verdict.account->name && !text::is_valid_utf8(*verdict.account->name)) fuzz::fault("a name that is not UTF-8");
      }
      return 0;
    }
    case 2:
      (void)read_played_answer(200, body);
      return 0;
    default:
      (void)read_staff_answer(200, body);
      return 0;
  }
}
