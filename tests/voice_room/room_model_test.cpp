#include "voice/room/signalling/room_model.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace kelo::voice::room {
namespace {

livekit::ParticipantInfo member(const std::string& sid, std::uint32_t version, std::vector<std::string> tracks,
                                bool muted = false) {
  livekit::ParticipantInfo info;
  info.set_sid(sid);
  info.set_identity(sid + "-id");
  info.set_version(version);
  for (const auto& track : tracks) {
    auto* t = info.add_tracks();
    t->set_sid(track);
    t->set_muted(muted);
  }
  return info;
}

RoomModel joined(std::vector<livekit::ParticipantInfo> others) {
  livekit::JoinResponse join;
  join.mutable_participant()->set_sid("PA_me");
  for (auto& other : others) *join.add_other_participants() = std::move(other);
  return room_from_join(join);
}

livekit::SignalResponse update(std::vector<livekit::ParticipantInfo> infos) {
  livekit::SignalResponse message;
  for (auto& info : infos) *message.mutable_update()->add_participants() = std::move(info);
  return message;
}

template <class T>
std::vector<T> of_kind(const std::vector<RoomStep>& steps) {
  std::vector<T> out;
  for (const auto& step : steps)
    if (const auto* s = std::get_if<T>(&step)) out.push_back(*s);
  return out;
}

// Media and publications meet whichever comes first; a stale update changes nothing; a track
// that leaves its publisher's list ends its subscription.
TEST(RoomModel, PairsMediaWithPublicationsAndEndsThem) {
  RoomModel model = joined({member("PA_a", 2, {"TR_1"})});
  EXPECT_TRUE(of_kind<Subscribe>(media_arrived(model, "TR_2")).empty());  // nobody publishes it yet
  auto steps = step_room(model, update({member("PA_b", 1, {"TR_2"})}));
  ASSERT_EQ(of_kind<ParticipantJoined>(steps).size(), 1u);
  ASSERT_EQ(of_kind<Subscribe>(steps).size(), 1u);
  EXPECT_EQ(of_kind<Subscribe>(steps)[0].participant.sid, "PA_b");
  EXPECT_TRUE(model.waiting.empty());

  ASSERT_EQ(of_kind<Subscribe>(media_arrived(model, "TR_1")).size(), 1u);
  EXPECT_TRUE(step_room(model, update({member("PA_a", 1, {})})).empty());  // older than version 2
  steps = step_room(model, update({member("PA_a", 3, {"TR_1"}, true)}));
  ASSERT_EQ(of_kind<TrackMuted>(steps).size(), 1u);
  steps = step_room(model, update({member("PA_a", 4, {})}));
  ASSERT_EQ(of_kind<Unsubscribe>(steps).size(), 1u);
  EXPECT_EQ(of_kind<Unsubscribe>(steps)[0].publication.sid, "TR_1");
  EXPECT_EQ(model.subscribed, std::set<std::string>{"TR_2"});

  auto gone = member("PA_b", 2, {"TR_2"});
  gone.set_state(livekit::ParticipantInfo::DISCONNECTED);
  steps = step_room(model, update({gone}));
  ASSERT_EQ(of_kind<Unsubscribe>(steps).size(), 1u);
  ASSERT_EQ(of_kind<ParticipantLeft>(steps).size(), 1u);
  EXPECT_TRUE(model.subscribed.empty());
  EXPECT_FALSE(model.remotes.contains("PA_b"));
}

// The speakers are reported loudest first; a level that is no number counts as silence rather
// than leaving the order undefined.
TEST(RoomModel, SpeakersLoudestFirstAndALevelThatIsNoNumberCountsAsZero) {
  RoomModel model = joined({member("PA_a", 1, {}), member("PA_b", 1, {})});
  livekit::SignalResponse message;
  const std::pair<const char*, float> levels[] = {{"PA_a", std::nanf("")}, {"PA_b", 0.5f}, {"PA_me", 0.9f}};
  for (const auto& [sid, level] : levels) {
    auto* speaker = message.mutable_speakers_changed()->add_speakers();
    speaker->set_sid(sid);
    speaker->set_level(level);
    speaker->set_active(true);
  }
  const auto changed = of_kind<ActiveSpeakersChanged>(step_room(model, message));
  ASSERT_EQ(changed.size(), 1u);
  std::vector<std::string> order;
  for (const auto& speaker : changed[0].speakers) order.push_back(speaker.sid);
  EXPECT_EQ(order, (std::vector<std::string>{"PA_me", "PA_b", "PA_a"}));
}

// The server may mute only our published track: before it has a sid, no message names it.
TEST(RoomModel, TheServerMutesOnlyOurPublishedTrack) {
  RoomModel model = joined({});
  livekit::SignalResponse mute;
  mute.mutable_mute()->set_sid("");
  mute.mutable_mute()->set_muted(true);
  EXPECT_TRUE(of_kind<ServerMute>(step_room(model, mute)).empty());
  model.local_track_sid = "TR_me";
  EXPECT_TRUE(of_kind<ServerMute>(step_room(model, mute)).empty());
  mute.mutable_mute()->set_sid("TR_me");
  const auto asked = of_kind<ServerMute>(step_room(model, mute));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].muted);
}

}  // namespace
}  // namespace kelo::voice::room
