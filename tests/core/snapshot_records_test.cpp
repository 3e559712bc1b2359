/*
 * Checks the records that feed the snapshot and the exact JSON each one writes. Feed posts are
 * turned into views with a text for each of six languages and then sorted, while job records cover
 * findings, workshop problems, mod faults, download phases and link summaries. Expected strings
 * are compared whole, so key names, key order and the spelling of enum values are all part of what
 * is fixed here. Two records are also built by view functions that derive state instead of copying
 * it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/feed_records.hpp"
#include "core/job_records.hpp"
#include "core/json_out.hpp"

namespace kelo {
namespace {

// Builds a post with an English text alone, the one other languages fall back to. The address is
// made from p.id because id has already been moved from by then.
FeedPost post(std::string id, NewsSource source, std::uint64_t date) {
  FeedPost p;
  p.id = std::move(id);
  p.source = source;
  p.date = date;
  p.texts["en"] = FeedText{"Title", "Summary", "https://kelo.example/" + p.id, false};
  return p;
}

// A language uses its own text if there is one and its last flag is false. The Polish text is
// present but flagged, so it is passed over just like the missing Ukrainian, Czech and German
// ones. The last member of NewsText records that English stands in.
TEST(NewsPostView, EachLanguageGetsItsOwnTextOrTheEnglishOne) {
  FeedPost site = post("s", NewsSource::Site, 10);
  site.texts["ru"] = FeedText{"Заголовок", "Кратко", "https://kelo.example/ru", false};
  site.texts["pl"] = FeedText{"Tytuł", "Streszczenie", "https://kelo.example/pl", true};  // untranslated
  const NewsPost v = news_post_view(site, std::nullopt, false);
  EXPECT_EQ(v.en, (NewsText{"Title", "Summary", false}));
  EXPECT_EQ(v.ru, (NewsText{"Заголовок", "Кратко", false}));
  for (const NewsText* t : {&v.uk, &v.pl, &v.cs, &v.de}) EXPECT_EQ(*t, (NewsText{"Title", "Summary", true}));
  EXPECT_EQ(json::compact(v.cover), "null");

  // Steam posts carry only English and are never marked as substitutes.
  const NewsPost steam = news_post_view(post("t", NewsSource::Steam, 10), "t.jpg", true);
  // Although Russian and the others have no text of their own, the flag stays false here, unlike
  // for the site post above.
  for (const NewsText* t : {&steam.en, &steam.ru, &steam.uk, &steam.pl, &steam.cs, &steam.de})
    EXPECT_EQ(*t, (NewsText{"Title", "Summary", false}));
}

// The later date wins first: 30, then 20, then 5. The four posts dated 20 arrive with the sources
// interleaved and must come out with both site posts ahead of both Steam posts.
TEST(NewsPostView, NewestFirstWithSitePostsFirstOnTheSameDate) {
  std::vector<NewsPost> posts = {
      news_post_view(post("steam-a", NewsSource::Steam, 20), std::nullopt, false),
      news_post_view(post("site-old", NewsSource::Site, 5), std::nullopt, false),
      news_post_view(post("site-a", NewsSource::Site, 20), std::nullopt, false),
      news_post_view(post("steam-b", NewsSource::Steam, 20), std::nullopt, false),
      news_post_view(post("site-b", NewsSource::Site, 20), std::nullopt, false),
      news_post_view(post("new", NewsSource::Steam, 30), std::nullopt, false),
  };
  sort_news_posts(posts);
  std::vector<std::string> ids;
  for (const auto& p : posts) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "site-a", "site-b", "steam-a", "steam-b", "site-old"}));
}

// Enum values are written in upper case and an absent optional as null, never left out, so a
// reader finds the same keys each time.
TEST(FeedRecords, SignInAndAccountForms) {
  EXPECT_EQ(json::compact(SignInStatus{}), R"({"available":false,"state":"SIGNED_OUT","problem":null})");
  EXPECT_EQ(json::compact(SignInStatus{true, SignInState::SignedOut, SignInProblem::Failed}),
            R"({"available":true,"state":"SIGNED_OUT","problem":"FAILED"})");
  EXPECT_EQ(json::compact(SteamAccount{"765", std::nullopt, "data:image/png;base64,AA==", false}),
            R"({"id":"765","name":null,"avatar":"data:image/png;base64,AA==","verified":false})");
  EXPECT_EQ(json::compact(Weather{-3, Sky::Fog, 4, 1700000000}),
            R"({"temperature":-3,"sky":"FOG","wind":4,"observed_at":1700000000})");
}

// "kind" comes first, and the payload keys that follow depend on it. A kind without payload writes
// nothing more, but a kind with names still writes an empty list when there are none, as
// FOLDER_ACCESS_BLOCKED shows. Clock offsets keep their sign.
TEST(JobRecords, FindingsAreTaggedByKindWithTheirPayloadInOrder) {
  struct Case {
    Finding finding;
    std::string compact;
  };
  const std::vector<Case> cases = {
      {Finding::of(FindingKind::ProxyOn), R"({"kind":"PROXY_ON"})"},
      {Finding::of(FindingKind::NoInternet), R"({"kind":"NO_INTERNET"})"},
      {Finding::lossy(3, 20), R"({"kind":"LOSSY","lost":3,"sent":20})"},
      {Finding::high_ping(180), R"({"kind":"HIGH_PING","ms":180})"},
      {Finding::jumpy(90), R"({"kind":"JUMPY","spread_ms":90})"},
      {Finding::with_names(FindingKind::HostsOverride, {"a.example", "b.example"}),
       R"({"kind":"HOSTS_OVERRIDE","names":["a.example","b.example"]})"},
      {Finding::with_names(FindingKind::FolderAccessBlocked, {}), R"({"kind":"FOLDER_ACCESS_BLOCKED","names":[]})"},
      {Finding::clock_off(-180), R"({"kind":"CLOCK_OFF","seconds":-180})"},
      {Finding::battleye_service(ServiceState::Disabled), R"({"kind":"BATTLEYE_SERVICE","state":"DISABLED"})"},
      {Finding::disk_low(1073741824), R"({"kind":"DISK_LOW","free":1073741824})"},
      {Finding::memory_low(8589934592), R"({"kind":"MEMORY_LOW","bytes":8589934592})"},
      {Finding::mod_damaged("1559212036", "CF"), R"({"kind":"MOD_DAMAGED","id":"1559212036","name":"CF"})"},
      {Finding::loss_from(3, LossPlace::Beyond), R"({"kind":"LOSS_FROM","hop":3,"place":"BEYOND"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::compact(c.finding), c.compact);
  EXPECT_EQ(finding_kind_text(FindingKind::LossFrom), "LOSS_FROM");
  EXPECT_EQ(finding_kind_text(FindingKind::DocumentsInCloud), "DOCUMENTS_IN_CLOUD");
  // The debug form differs from the JSON: the type name is in mixed case, and the fields are
  // unquoted and spaced.
  EXPECT_EQ(json::debug_form(Finding::lossy(3, 20)), "Lossy { lost: 3, sent: 20 }");
}

TEST(JobRecords, WorkshopProblemsAndModFaults) {
  EXPECT_EQ(json::compact(WorkshopProblem{workshop::Unsupported{}}), R"({"kind":"UNSUPPORTED"})");
  EXPECT_EQ(json::compact(WorkshopProblem{workshop::HelperFailed{}}), R"({"kind":"HELPER_FAILED"})");
  // The result code is signed, so -7 has to survive both the JSON and the debug form.
  const WorkshopProblem item = workshop::ItemFailed{"42", -7};
  EXPECT_EQ(json::compact(item), R"({"kind":"ITEM_FAILED","id":"42","result":-7})");
  EXPECT_EQ(json::debug_form(item), R"(ItemFailed { id: "42", result: -7 })");
  // Without a payload the debug form is the bare name, with no braces.
  EXPECT_EQ(json::debug_form(WorkshopProblem{workshop::Stalled{}}), "Stalled");

  EXPECT_EQ(json::compact(ModFault{mod_fault::NoFolder{}}), R"({"kind":"NO_FOLDER"})");
  EXPECT_EQ(json::compact(ModFault{mod_fault::Unsigned{4}}), R"({"kind":"UNSIGNED","count":4})");
  EXPECT_EQ(json::compact(ModFault{mod_fault::Damaged{}}), R"({"kind":"DAMAGED","names":[]})");
  EXPECT_EQ(json::compact(ModFault{mod_fault::Damaged{{"a.pbo"}}}), R"({"kind":"DAMAGED","names":["a.pbo"]})");
  // The largest unsigned 64-bit value must be written digit for digit; going through a signed or
  // floating-point number would change it.
  EXPECT_EQ(json::compact(ModFault{mod_fault::Smaller{18446744073709551615u}}),
            R"({"kind":"SMALLER","missing":18446744073709551615})");
  EXPECT_EQ(json::compact(ModFault{mod_fault::Unreadable{}}), R"({"kind":"UNREADABLE"})");
}

// The checks have an order. A failure wins over all bits, then a missing bit 1 gives Subscribing
// even when 16 and 4 are set. With bit 16 the byte counts decide: 5 of 10 is Downloading, 10 or 11
// of 10 is Installing, and a total of 0 stays Downloading although 0 has reached 0. After that,
// bit 4 without 8 or 32 means Done, and what remains is Queued.
TEST(JobRecords, ItemPhaseFromSteamStateBits) {
  struct Case {
    std::uint32_t bits;
    std::uint64_t downloaded, total;
    bool failed;
    ItemPhase phase;
  };
  const std::vector<Case> cases = {
      {1 | 4, 0, 0, true, ItemPhase::Failed},
      {0, 0, 0, false, ItemPhase::Subscribing},
      {16 | 4, 10, 10, false, ItemPhase::Subscribing},  // not subscribed
      {1 | 16, 5, 10, false, ItemPhase::Downloading},
      {1 | 16, 0, 0, false, ItemPhase::Downloading},  // total unknown
      {1 | 16, 10, 10, false, ItemPhase::Installing},
      {1 | 16, 11, 10, false, ItemPhase::Installing},
      {1 | 4, 0, 0, false, ItemPhase::Done},
      {1 | 4 | 2, 0, 0, false, ItemPhase::Done},  // other bits do not count
      {1 | 4 | 8, 0, 0, false, ItemPhase::Queued},
      {1 | 4 | 32, 0, 0, false, ItemPhase::Queued},
      {1, 0, 0, false, ItemPhase::Queued},
  };
  for (const auto& c : cases)
    EXPECT_EQ(item_phase(c.bits, c.downloaded, c.total, c.failed), c.phase) << c.bits << " " << c.downloaded;
}

// Identifiers are compared as text, so "100" comes before "20" and "20" before "3", which is not
// their numeric order.
TEST(JobRecords, ModsJobSortsItemsByBytesAndHoldsTheProblemWhileSteamStarts) {
  const std::vector<DownloadProgress> items = {{"20", ItemPhase::Queued, 0, 0},
                                               {"100", ItemPhase::Done, 1, 1},
                                               {"3", ItemPhase::Queued, 0, 0}};
  // The last argument says Steam is starting, and because of it the Stalled problem passed in is
  // written as null.
  const ModsJob starting = mods_job_view(true, false, items, workshop::Stalled{}, true);
  EXPECT_EQ(json::compact(starting),
            R"({"supported":true,"running":false,"items":[{"id":"100","phase":"DONE","downloaded":1,"total":1},)"
            R"({"id":"20","phase":"QUEUED","downloaded":0,"total":0},{"id":"3","phase":"QUEUED","downloaded":0,)"
            R"("total":0}],"problem":null,"steam_starting":true})");
  // Same arguments except the last: once Steam is no longer starting, the problem shows again.
  const ModsJob after = mods_job_view(true, false, items, workshop::Stalled{}, false);
  EXPECT_EQ(after.problem, WorkshopProblem{workshop::Stalled{}});
}

TEST(JobRecords, CheckupAndLinkRecordsKeepTheirKeyOrder) {
  EXPECT_EQ(json::compact(CheckupReport{}),
            R"({"phase":"RUNNING","server_id":null,"findings":[],"link":null,"vpn_checked":false,"at":0})");
  // The members are filled by position, so swapping two of the same type would compile; the
  // distinct values 1, 2 and 3 reveal some such swaps.
  EXPECT_EQ(json::compact(LinkSummary{1, 2, 0, 0, 0, std::nullopt, true, 3}),
            R"({"from":1,"to":2,"stalls":0,"longest_stall":0,"rx_bad":0,"weakest_signal":null,"gaps":true,)"
            R"("switches":3})");
  EXPECT_EQ(json::compact(ModCheck{"7", ModCheckPhase::Checking, {}}), R"({"id":"7","phase":"CHECKING","faults":[]})");
  // An enum that stands alone is written as a quoted string, not as a record with a kind.
  EXPECT_EQ(json::compact(VpnBypassState::NoDirectPath), R"("NO_DIRECT_PATH")");
}

}  // namespace
}  // namespace kelo
