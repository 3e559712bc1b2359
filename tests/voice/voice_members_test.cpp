/*
 * Checks how participants become the member list shown to the window, how that list becomes event
 * text, and how audio chunks turn a speaking flag on and off. voice_members builds the records
 * from the local participant, the remotes, the local mute and speaking flags and a set of speaking
 * identities; members_event_json then writes them out. next_speaking keeps its memory in a hold
 * counter owned by the caller, so chunks must be passed in order with the same counter. No room or
 * thread is started.
 */
#include "voice/voice_members.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/voice/fake_room.hpp"

namespace kelo::voice {
namespace {

using testing::audio_track;
using testing::participant;

TEST(VoiceMembers, EventTextsKeepTheirKeyOrder) {
  const VoiceMember m{"id1", "Call", true, false, true};
  // The raw text is compared because parsing it into nlohmann::json would sort the keys and hide a
  // changed order.
  EXPECT_EQ(members_event_json(std::vector<VoiceMember>{m}),
            R"({"kind":"members","members":[{"id":"id1","callsign":"Call","isLocal":true,"speaking":false,"muted":true}]})");
  EXPECT_EQ(members_event_json({}), R"({"kind":"members","members":[]})");
  EXPECT_EQ(disconnected_event_json(), R"({"kind":"disconnected"})");
  // A record made elsewhere with bytes that are not UTF-8 still gives valid JSON.
  const VoiceMember odd{"id\xff", "Call", false, false, false};
  // By default nlohmann's dump throws on bytes that are not UTF-8, so such an id has to be dealt
  // with before or during writing.
  EXPECT_TRUE(nlohmann::json::accept(members_event_json(std::vector<VoiceMember>{odd})));
  EXPECT_TRUE(nlohmann::json::accept(voice_member_json(odd)));
}

TEST(VoiceMembers, LocalFirstThenRemotesWithTheirStates) {
  auto video = audio_track("TR_v");
  video.kind = room::TrackKind::video;
  const std::vector<room::Participant> remotes = {
      participant("ann", "Ann", {audio_track("TR_a", true), audio_track("TR_b", false)}),  // one live track
      participant("ben", "Ben", {audio_track("TR_c", true)}),                              // all muted
      participant("cid", "", {video}),                                                     // video only
      participant("dot", "Dot"),                                                           // nothing
  };
  const auto members = voice_members(participant("me", "Me"), remotes, false, false, {"ann", "dot"});
  // A remote counts as muted unless it has at least one unmuted audio track: "ann" has one, while
  // the unmuted video of "cid" does not count. An empty name falls back to the identity. "dot" is
  // both muted and speaking, because a remote's speaking state follows the speaker set whatever
  // its tracks say.
  const std::vector<VoiceMember> expected = {
      {"me", "Me", true, false, false},     {"ann", "Ann", false, true, false}, {"ben", "Ben", false, false, true},
      {"cid", "cid", false, false, true},   {"dot", "Dot", false, true, true},
  };
  EXPECT_EQ(members, expected);
}

TEST(VoiceMembers, LocalSpeakingRules) {
  struct Case {
    bool muted;
    bool flag;
    bool listed;
    bool speaking;
  };
  // The local member speaks when not muted and either the flag is set or the room lists it; mute
  // wins over both.
  const Case cases[] = {{false, false, false, false}, {false, true, false, true}, {false, false, true, true},
                        {true, true, true, false},    {true, false, true, false}};
  for (const auto& c : cases) {
    std::set<std::string> speakers;
    if (c.listed) speakers.insert("me");
    const auto members = voice_members(participant("me", "Me"), {}, c.muted, c.flag, speakers);
    EXPECT_EQ(members.at(0).speaking, c.speaking) << c.muted << c.flag << c.listed;
    EXPECT_EQ(members.at(0).muted, c.muted);
  }
}

TEST(VoiceMembers, NamesAndIdentitiesReachThePageOnlyAsPrintableText) {
  // Bidirectional overrides and control characters could disguise one member as another.
  const auto members = voice_members(participant("me", "Me"),
                                     std::vector{participant("ev\u202eil\n", "Bob\u200b\x07"),
                                                 participant("zed", "\u2066\u2069")},
                                     false, false, {});
  // Unprintable characters are taken out and the rest is joined up, in identities as well as
  // names.
  EXPECT_EQ(members[1].id, "evil");
  EXPECT_EQ(members[1].callsign, "Bob");
  EXPECT_EQ(members[2].callsign, "zed");  // nothing printable left of the name
  const auto text = members_event_json(members);
  EXPECT_EQ(text.find("\u202e"), std::string::npos);
}

TEST(SpeakingFlag, ChunkLevelAndThreshold) {
  EXPECT_EQ(chunk_level({}), 0.0f);
  EXPECT_EQ(chunk_level(std::vector<std::int16_t>(480, 0)), 0.0f);
  // Full scale is 32768, so the lowest 16-bit value gives exactly 1.0.
  EXPECT_FLOAT_EQ(chunk_level(std::vector<std::int16_t>(480, -32768)), 1.0f);
  // Exactly at the threshold is not speech: 0.015 of full scale is 491.52; a chunk whose level
  // rounds to 0.015f in single precision must not turn the flag on.
  std::uint8_t hold = 0;
  // The range straddles the threshold: 491 / 32768 is about 0.01498 and 492 / 32768 about 0.01501.
  // The hold goes back to 0 for each value so that an earlier loud chunk cannot keep the flag on.
  for (std::int16_t v = 485; v <= 500; ++v) {
    const std::vector<std::int16_t> chunk(480, v);
    hold = 0;
    EXPECT_EQ(next_speaking(hold, chunk, false), chunk_level(chunk) > 0.015f) << v;
  }
  hold = 0;
  EXPECT_FALSE(next_speaking(hold, std::vector<std::int16_t>(480, 491), false));
  EXPECT_TRUE(next_speaking(hold, std::vector<std::int16_t>(480, 492), false));
  // The chunk at 492 has just set the hold, which would otherwise carry over into the empty chunk.
  hold = 0;
  EXPECT_FALSE(next_speaking(hold, {}, false));
}

// A loud chunk sets the hold to 25 and each quiet one takes 1 off before the flag is read: the
// 24th leaves 1, the 25th leaves 0.
TEST(SpeakingFlag, HeldThrough24QuietChunksAndClearedByThe25th) {
  const std::vector<std::int16_t> loud(480, 3000), quiet(480, 0);
  std::uint8_t hold = 0;
  EXPECT_TRUE(next_speaking(hold, loud, false));
  for (int i = 1; i <= 24; ++i) EXPECT_TRUE(next_speaking(hold, quiet, false)) << i;
  EXPECT_FALSE(next_speaking(hold, quiet, false));
  // The counter is an unsigned byte, so one more step below 0 would wrap to 255 and turn the flag
  // back on.
  EXPECT_FALSE(next_speaking(hold, quiet, false));
  EXPECT_EQ(hold, 0);
}

TEST(SpeakingFlag, MutedChunksCountTheHoldDownWithoutResettingIt) {
  const std::vector<std::int16_t> loud(480, 3000), quiet(480, 0);
  std::uint8_t hold = 0;
  EXPECT_TRUE(next_speaking(hold, loud, false));
  // Muting hides the flag at once, yet each chunk still counts down, from 25 to 22 here, and a
  // loud one does not refill the hold.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(next_speaking(hold, loud, true));  // loud but muted
  EXPECT_EQ(hold, 22);
  // After a short mute the quiet chunks still show speech until the hold runs out.
  for (int i = 0; i < 21; ++i) EXPECT_TRUE(next_speaking(hold, quiet, false)) << i;
  EXPECT_FALSE(next_speaking(hold, quiet, false));
}

}  // namespace
}  // namespace kelo::voice
