/*
 * Checks how two site answers, play time and staff rights, are read and then looked up for one
 * server. Reading has two levels: a wrong status, format or outer shape fails the whole answer,
 * while a bad entry in the list is dropped and its neighbours stay. The lookups work on the
 * resulting lists and return nothing when there is nothing worth showing. Label rules and the two
 * request addresses are tested on their own.
 */
#include "core/played_staff.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

using Labels = std::vector<std::string>;

// An absent error in a case means that reading succeeds with an empty list.
TEST(ReadPlayedAnswer, WholeAnswerFaults) {
  struct Case {
    std::uint16_t status;
    const char* body;
    std::optional<SiteAnswerError> error;
  };
  // The status is judged before the body, so 401 gives Unauthorized even for text that isn't JSON,
  // and 204 fails with a good body. A null game means nothing played. The game may also be an
  // array read by position: [[]] holds an empty server list, while [] lacks it and fails.
  const Case cases[] = {
      {401, "not json", SiteAnswerError::Unauthorized},
      {204, R"({"format":1,"game":null})", SiteAnswerError::Failed},
      {500, R"({"format":1,"game":null})", SiteAnswerError::Failed},
      {200, R"({"format":1,"game":null})", std::nullopt},
      {200, R"({"format":1})", SiteAnswerError::Failed},
      {200, R"({"format":2,"game":null})", SiteAnswerError::Failed},
      {200, R"({"format":1,"game":{}})", SiteAnswerError::Failed},
      {200, R"({"format":1,"game":{"servers":{}}})", SiteAnswerError::Failed},
      {200, R"({"format":1,"game":[[]]})", std::nullopt},
      {200, R"({"format":1,"game":[]})", SiteAnswerError::Failed},
      {200, R"({"format":1,"game":null} x)", SiteAnswerError::Failed},
  };
  for (const auto& c : cases) {
    auto got = read_played_answer(c.status, c.body);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.body;
      EXPECT_EQ(got.error(), *c.error) << c.body;
    } else {
      ASSERT_TRUE(got.has_value()) << c.body;
      EXPECT_TRUE(got->empty());
    }
  }
}

// The first main-1 entry wins and the later one is dropped. An object may leave out lastSeen, but
// the array form needs all three values, so "short" goes and "arr" stays. A date that doesn't
// exist, 30 February, drops its entry, whereas a null date is kept as no date.
TEST(ReadPlayedAnswer, BadEntriesAreDroppedAlone) {
  const std::string body = R"({"format":1,"game":{"servers":[
      5,
      {"server":"main-1","playedSeconds":3600,"lastSeen":"2024-05-01T10:00:00Z"},
      {"server":"no-time"},
      {"server":"main-1","playedSeconds":1},
      {"server":"a/b","playedSeconds":1},
      {"server":")" + std::string(65, 'x') + R"(","playedSeconds":1},
      {"server":")" + std::string(64, 'y') + R"(","playedSeconds":2},
      {"server":"feb","playedSeconds":1,"lastSeen":"2024-02-30T10:00:00Z"},
      {"server":"nulled","playedSeconds":0,"lastSeen":null},
      ["arr",7,null],
      ["short",7],
      {"server":"neg","playedSeconds":-1}
  ]}})";
  auto got = read_played_answer(200, body);
  ASSERT_TRUE(got.has_value());
  // Survivors keep the order of the answer. 1714557600 is 2024-05-01T10:00:00Z in Unix seconds.
  const PlayedList expected = {
      {"main-1", 3600, 1714557600},
      {std::string(64, 'y'), 2, std::nullopt},
      {"nulled", 0, std::nullopt},
      {"arr", 7, std::nullopt},
  };
  EXPECT_EQ(*got, expected);
}

// Zero seconds without a last visit counts as never played, but either value alone is enough for a
// result. Names are compared with case, so "C" doesn't find "c".
TEST(PlayedForServer, Selection) {
  const PlayedList list = {{"a", 0, std::nullopt}, {"b", 0, 100}, {"c", 60, std::nullopt}};
  EXPECT_EQ(played_for_server(list, "a"), std::nullopt);
  EXPECT_EQ(played_for_server(list, "b"), (Played{0, 100}));
  EXPECT_EQ(played_for_server(list, "c"), (Played{60, std::nullopt}));
  EXPECT_EQ(played_for_server(list, "C"), std::nullopt);
  EXPECT_EQ(played_for_server({}, "c"), std::nullopt);
}

TEST(ReadStaffAnswer, WholeAnswer) {
  EXPECT_EQ(read_staff_answer(401, "").error(), SiteAnswerError::Unauthorized);
  EXPECT_EQ(read_staff_answer(204, "").error(), SiteAnswerError::Failed);
  EXPECT_EQ(read_staff_answer(200, R"({"format":2,"staff":true,"superadmin":true,"servers":[]})").error(),
            SiteAnswerError::Failed);
  EXPECT_EQ(read_staff_answer(200, R"({"format":1,"staff":true,"superadmin":true})").error(),
            SiteAnswerError::Failed);
  // When staff is false the rest is ignored: the listed server and the superadmin flag are both
  // discarded, although the answer contains them.
  auto not_staff = read_staff_answer(
      200, R"({"format":1,"staff":false,"superadmin":true,"servers":[{"id":"a","categories":[],"actions":[]}]})");
  ASSERT_TRUE(not_staff.has_value());
  EXPECT_TRUE(not_staff->entries.empty());
  EXPECT_FALSE(not_staff->superadmin);
}

TEST(ReadStaffAnswer, BadEntriesAreDroppedAlone) {
  // 65 different labels, c0 to c64, so the entry breaks the limit of 64 without also breaking the
  // rule against repeats.
  std::string many = "[";
  for (int i = 0; i < 65; ++i) many += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
  many += "]";
  // One bad label drops its whole entry, not just the label. Spaces around a label are kept, as in
  // " spaced ", but a label of nothing but spaces is refused. The second "keep" is dropped because
  // the first one already holds that id.
  const std::string body = std::string(R"({"format":1,"staff":true,"superadmin":false,"servers":[
      {"id":"keep","categories":[" spaced ","b"],"actions":["kick"]},
      {"id":"many","categories":)") + many + R"(,"actions":[]},
      {"id":"blank","categories":["  "],"actions":[]},
      {"id":"bidi","categories":["a\u202Eb"],"actions":[]},
      {"id":"twice","categories":["x","x"],"actions":[]},
      {"id":"control","categories":[],"actions":["a\tb"]},
      {"id":"nonstring","categories":[1],"actions":[]},
      {"id":"bad id!","categories":[],"actions":[]},
      {"id":"keep","categories":["second"],"actions":[]},
      {"id":"long","categories":[")" + std::string(64, 'z') + R"("],"actions":[]},
      {"id":"toolong","categories":[")" + std::string(65, 'z') + R"("],"actions":[]},
      "junk"
  ]})";
  auto got = read_staff_answer(200, body);
  ASSERT_TRUE(got.has_value());
  // Must stop here on a wrong count, as the next checks index into the list.
  ASSERT_EQ(got->entries.size(), 2u);
  EXPECT_EQ(got->entries[0], (StaffEntry{"keep", {" spaced ", "b"}, {"kick"}}));
  EXPECT_EQ(got->entries[1].id, "long");
}

// A list may hold up to 64 labels, and an empty list is valid. The added 65th label is itself fine
// and unique, so the count alone makes it fail.
TEST(CheckLabelList, Rules) {
  Labels sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four.push_back("l" + std::to_string(i));
  EXPECT_TRUE(check_label_list({}));
  EXPECT_TRUE(check_label_list(sixty_four));
  sixty_four.push_back("extra");
  EXPECT_FALSE(check_label_list(sixty_four));
  // 64 characters of two bytes each pass; 65 fail.
  std::string cyr;
  for (int i = 0; i < 64; ++i) cyr += "\xD0\x96";
  EXPECT_TRUE(check_label_list({cyr}));
  EXPECT_FALSE(check_label_list({cyr + "\xD0\x96"}));
  // In order: U+0085, a delete character, the direction marks U+061C, U+200E and U+2066, and a
  // lone no-break space. Each is tried in a list of its own, so none can hide behind another.
  for (const char* bad : {"\xC2\x85", "a\x7F", "\xD8\x9C", "\xE2\x80\x8E", "\xE2\x81\xA6", "\xC2\xA0"}) {
    EXPECT_FALSE(check_label_list({bad})) << bad;
  }
}

// An entry with neither categories nor actions gives no view, unless the user is a superadmin. A
// superadmin gets a view for every server asked about here, even one that isn't listed.
TEST(StaffForServer, Selection) {
  const StaffList list{{{"a", {"mods"}, {}}, {"empty", {}, {}}}, false};
  EXPECT_EQ(staff_for_server(list, "a"), (StaffView{false, {"mods"}, {}}));
  EXPECT_EQ(staff_for_server(list, "empty"), std::nullopt);
  EXPECT_EQ(staff_for_server(list, "other"), std::nullopt);
  const StaffList super{{{"empty", {}, {}}}, true};
  EXPECT_EQ(staff_for_server(super, "empty"), (StaffView{true, {}, {}}));
  EXPECT_EQ(staff_for_server(super, "other"), (StaffView{true, {}, {}}));
  EXPECT_EQ(staff_for_server(StaffList{{}, true}, "x"), (StaffView{true, {}, {}}));
}

// The base already ends in a slash and the result has no second one.
TEST(SiteUrls, BaseFollowedByPath) {
  EXPECT_EQ(played_url("https://kelo.example/"), "https://kelo.example/api/game");
  EXPECT_EQ(staff_url("https://kelo.example/"), "https://kelo.example/api/staff");
}

}  // namespace
}  // namespace kelo
