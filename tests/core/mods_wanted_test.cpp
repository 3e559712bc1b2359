/*
 * Checks which mods follow from a Readiness verdict. The helpers entry() and verdict() build the
 * input, and the results are sets of refs ordered by id bytes, or nullopt in place of an empty
 * set. pending_mod_updates looks at updates under one notice, mods_to_download takes in more mod
 * states, and auto_download_set narrows that down by settings, consent and passport.
 */
#include "core/mods_wanted.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

ModEntry entry(std::string id, ModState state, std::optional<std::string> server = std::nullopt,
               std::optional<std::string> workshop = std::nullopt) {
  ModEntry e;
  e.id = std::move(id);
  e.state = state;
  e.server = std::move(server);
  e.workshop = std::move(workshop);
  // Filled on every entry so that a ref wrongly built from it would show up with the manifest
  // "ignored".
  e.local = "ignored";
  return e;
}

Readiness verdict(ReadinessState state, std::vector<ModEntry> mods, ProblemCode notice = ProblemCode::Ready) {
  Readiness r;
  r.server_id = "s1";
  r.state = state;
  r.notice = Problem::of(notice);
  r.mods = std::move(mods);
  // Accepted by default, because auto_download_set yields nothing without it and would hide the
  // effect of settings and consent.
  r.passport = PassportState::accepted(3, "1.26", false);
  return r;
}

// The server's manifest wins over the workshop's: with "10" and "11" given, the ref holds "10".
// With neither, it stays absent and sorts before even "0".
TEST(ModRefOf, ManifestComesFromTheServerThenTheWorkshop) {
  EXPECT_EQ(mod_ref_of(entry("1", ModState::Ready, "10", "11")), (ModRef{"1", "10"}));
  EXPECT_EQ(mod_ref_of(entry("1", ModState::Ready, std::nullopt, "11")), (ModRef{"1", "11"}));
  EXPECT_EQ(mod_ref_of(entry("1", ModState::Ready)), (ModRef{"1", std::nullopt}));
  EXPECT_LT(mod_ref_of(entry("1", ModState::Ready)), mod_ref_of(entry("1", ModState::Ready, "0")));
}

TEST(PendingModUpdates, OnlyUnderItsNotice) {
  // Listed out of order on purpose of the check: by bytes "100" comes before "20". Mod 100 has no
  // server manifest and falls back to "7"; mod 3 is ready and drops out.
  const std::vector<ModEntry> mods{entry("20", ModState::UpdatePending, "5"), entry("3", ModState::Ready),
                                   entry("100", ModState::UpdatePending, std::nullopt, "7")};
  Readiness r = verdict(ReadinessState::Ready, mods);
  r.notice = Problem::with_count(ProblemCode::ModsUpdatePending, 2);
  EXPECT_EQ(pending_mod_updates(r), (ModSet{{"100", "7"}, {"20", "5"}}));
  // The entries still hold pending updates, but under another notice they are not reported.
  r.notice = Problem::with_count(ProblemCode::ModsMissing, 1);
  EXPECT_EQ(pending_mod_updates(r), std::nullopt);
  r.notice = Problem::with_count(ProblemCode::ModsUpdatePending, 0);
  r.mods = {entry("3", ModState::Ready)};
  EXPECT_EQ(pending_mod_updates(r), std::nullopt);
}

TEST(ModsToDownload, StatesOfTheVerdict) {
  // One missing mod gives every state something to download, so nullopt can only come from the
  // state itself.
  const std::vector<ModEntry> one_missing{entry("1", ModState::Missing)};
  const ReadinessState blocking[] = {
      ReadinessState::Booting,           ReadinessState::ConfigError,         ReadinessState::SteamNotFound,
      ReadinessState::DayzNotFound,      ReadinessState::SteamNotRunning,     ReadinessState::SteamLoginRequired,
      ReadinessState::DayzUpdateRequired, ReadinessState::LauncherUpdateRequired, ReadinessState::Launching,
      ReadinessState::Running};
  // Walks all states by number. One added later is expected to allow downloads until it is listed
  // in blocking, so this test fails if the code blocks it.
  for (int i = 0; i < readiness_state_count; ++i) {
    const auto state = static_cast<ReadinessState>(i);
    const bool blocked = std::find(std::begin(blocking), std::end(blocking), state) != std::end(blocking);
    EXPECT_EQ(mods_to_download(verdict(state, one_missing)).has_value(), !blocked) << readiness_state_name(state);
  }
  Readiness incomplete = verdict(ReadinessState::ModsNotReady, one_missing);
  // An incomplete mod list yields nothing even in ModsNotReady, a state that otherwise allows
  // downloads.
  incomplete.mods_incomplete = true;
  EXPECT_EQ(mods_to_download(incomplete), std::nullopt);
}

TEST(ModsToDownload, StatesOfTheMods) {
  // Ids run downwards to show that the result is sorted. Ready, ServerRejected and ServerUpdating
  // are left out; the other five states are downloaded.
  const Readiness r = verdict(ReadinessState::ModsNotReady,
                              {entry("8", ModState::Ready), entry("7", ModState::Unknown),
                               entry("6", ModState::Mismatch, "60"), entry("5", ModState::ServerRejected),
                               entry("4", ModState::ServerUpdating), entry("3", ModState::UpdatePending, "30"),
                               entry("2", ModState::Downloading), entry("1", ModState::Missing)});
  EXPECT_EQ(mods_to_download(r), (ModSet{{"1", std::nullopt}, {"2", std::nullopt}, {"3", "30"},
                                         {"6", "60"}, {"7", std::nullopt}}));
  EXPECT_EQ(mods_to_download(verdict(ReadinessState::Ready, {entry("8", ModState::Ready)})), std::nullopt);
}

TEST(AutoDownloadSet, SettingsPassportAndConsent) {
  // Each of the three settings differs from the one before it by a single flag, so a changed
  // result points to that flag.
  Settings automatic;
  automatic.auto_download_mods = true;
  automatic.mods_consent = false;
  Settings consent = automatic;
  consent.mods_consent = true;
  Settings off = consent;
  off.auto_download_mods = false;

  // A mismatch may be downloaded, but it does not start by itself, even with consent.
  const Readiness mismatch_only = verdict(ReadinessState::Ready, {entry("1", ModState::Mismatch, "9")});
  EXPECT_EQ(mods_to_download(mismatch_only), (ModSet{{"1", "9"}}));
  EXPECT_EQ(auto_download_set(mismatch_only, consent), std::nullopt);

  const Readiness mixed = verdict(ReadinessState::ModsNotReady,
                                  {entry("1", ModState::Missing), entry("2", ModState::UpdatePending, "20"),
                                   entry("3", ModState::Mismatch, "30")});
  // The refusal covers the whole set: the pending update of mod 2 is held back along with the
  // missing mod 1. With consent both go through, and only the mismatch is dropped.
  EXPECT_EQ(auto_download_set(mixed, automatic), std::nullopt);  // a missing mod needs consent
  EXPECT_EQ(auto_download_set(mixed, consent), (ModSet{{"1", std::nullopt}, {"2", "20"}}));
  EXPECT_EQ(auto_download_set(mixed, off), std::nullopt);

  const Readiness updates = verdict(ReadinessState::ModsNotReady, {entry("2", ModState::UpdatePending, "20")});
  // A set made up of updates alone needs no consent.
  EXPECT_EQ(auto_download_set(updates, automatic), (ModSet{{"2", "20"}}));
  // The passport checks use the settings with consent, so only the passport can be the cause of
  // nullopt.
  Readiness no_passport = updates;
  no_passport.passport = PassportState::none();
  EXPECT_EQ(auto_download_set(no_passport, consent), std::nullopt);
  Readiness rejected = updates;
  rejected.passport = PassportState::rejected(DocumentError{});
  EXPECT_EQ(auto_download_set(rejected, consent), std::nullopt);
}

}  // namespace
}  // namespace kelo
