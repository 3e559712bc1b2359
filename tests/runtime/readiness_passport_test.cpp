/*
 * Runs one readiness pass per case against a fake machine and game server, and checks how a cached
 * signed passport is weighed against the mods the server reports and the manifest installed. The
 * passport is saved after the coordinator starts and before the tick, and the result is read on
 * the coordinator's strand. Only the notice differs between cases; the accepted passport and the
 * version it requires stay the same.
 */
#include <gtest/gtest.h>

#include "platform/signed_file.hpp"
#include "runtime/loops.hpp"
#include "tests/runtime/catalog_documents.hpp"
#include "tests/runtime/game_machine.hpp"
#include "tests/runtime/run_async.hpp"

namespace kelo {
namespace {

using nlohmann::json;

// A passport of "main" requiring one Workshop mod at one manifest.
const std::string passport_body =
    R"({"schema": 1, "server": "main", "build": "1.26.159040", "revision": 3,)"
    R"( "mods": [{"id": "1559212036", "manifest": "4411921001"}]})";

TEST(ReadinessPassport, TheAcceptedPassportNamesTheModsAndTheirVersions) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> reported;  // by the server's rules
    std::string installed;                // the installed manifest
    std::string want_notice;
  };
  // The passport wants mod 1559212036 at manifest 4411921001. The second row departs from that
  // only in the reported id, the third only in the installed manifest, which gives a mismatch
  // count of 1.
  const Case cases[] = {
      {"the server reports the passport's mods", {1559212036}, "4411921001", R"({"code":"READY"})"},
      {"the server reports other mods", {7}, "4411921001", R"({"code":"PASSPORT_STALE"})"},
      {"another version is installed", {1559212036}, "4411920000", R"({"code":"MODS_MISMATCH","count":1})"},
  };
  for (const Case& k : cases) {
    testing::GameMachine machine;
    testing::FakeA2sServer server(testing::dayz_server_answers(k.reported));
    testing::CoordinatorHarness h;
    // The listed passport key is the public half of the key that signs the passport below, so the
    // signature can be accepted.
    testing::GameMachine::prepare(
        h, json::array({testing::listed_server("main", server.port(), {{"passport_key", testing::catalog_key().public_text}})}));
    machine.install_mods({{"1559212036", k.installed}});
    auto c = h.start();
    ASSERT_TRUE(save_cached_passport(*c->platform, "main",
                                     SignedDocument{passport_body, testing::sign_p256(testing::catalog_key(), passport_body)}));
    testing::run_task(h.threads, readiness_tick(c));
    testing::on_strand(c, [&](CoordinatorState& s) {
      ASSERT_TRUE(s.readiness) << k.what;
      EXPECT_EQ(serialize(s.readiness->notice), k.want_notice) << k.what;
      EXPECT_EQ(s.readiness->passport, PassportState::accepted(3, "1.26.159040", false)) << k.what;
      ASSERT_EQ(s.readiness->mods.size(), 1u) << k.what;
      EXPECT_EQ(s.readiness->mods[0].id, "1559212036") << k.what;
      EXPECT_EQ(s.readiness->mods[0].server, "4411921001") << k.what;
    });
  }
}

}  // namespace
}  // namespace kelo
