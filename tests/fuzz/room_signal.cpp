// The voice room's handling of the server's signalling: random bytes go through the protobuf
// parser into the room model's step, mixed with media arriving and leaving as the WebRTC side
// reports it. After every step:
//  - the members the reported joins and leaves make are the model's remote participants, and
//    every join is of a new member and every leave of a present one;
//  - the subscriptions the steps make and end are the model's, every one of a track some member
//    publishes; no media waits for a publication a member has;
//  - every member has a version; muting is reported only of a member's own track; the speakers
//    are members or ourselves, loudest first; the server mutes only our published track, and a
//    mute whose track id is ours (compared here on the message itself) is reported once.
//
// Input: a length byte and the join answer's bytes, then steps: a byte choosing the kind, then
// its bytes (a length byte and a message, or one byte naming a track).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <google/protobuf/stubs/logging.h>

#include "tests/fuzz/support/fuzz_signer.hpp"
#include "voice/room/signalling/room_model.hpp"

namespace {

using namespace kelo::voice::room;
using kelo::fuzz::fault;

struct Input {
  std::string_view rest;
  bool empty() const { return rest.empty(); }
  std::uint8_t byte() {
    if (rest.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    return b;
  }
  std::string_view bytes() {
    const std::size_t length = std::min<std::size_t>(byte(), rest.size());
    const auto out = rest.substr(0, length);
    rest.remove_prefix(length);
    return out;
  }
};

std::set<std::string> published_tracks(const RoomModel& model) {
  std::set<std::string> out;
  for (const auto& [sid, participant] : model.remotes)
    for (const auto& track : participant.tracks) out.insert(track.sid);
  return out;
}

// A track sid: mostly one the members publish, so that media meets its publication.
std::string track_sid(const RoomModel& model, std::uint8_t pick) {
  const auto tracks = published_tracks(model);
  if (tracks.empty() || pick % 4 == 0) return "TR_" + std::to_string(pick % 8);
  return *std::next(tracks.begin(), pick % tracks.size());
}

bool publishes(const Participant& participant, const TrackPublication& publication) {
  return std::any_of(participant.tracks.begin(), participant.tracks.end(),
                     [&](const TrackPublication& t) { return t.sid == publication.sid && t.muted == publication.muted; });
}

struct View {
  std::set<std::string> members;
  std::set<std::string> subscribed;

  void take(const RoomModel& model, const std::vector<RoomStep>& steps) {
    for (const RoomStep& step : steps) {
      if (const auto* joined = std::get_if<ParticipantJoined>(&step)) {
        if (!members.insert(joined->participant.sid).second) fault("a join of a present member");
      } else if (const auto* left = std::get_if<ParticipantLeft>(&step)) {
        if (members.erase(left->participant.sid) == 0) fault("a leave of an absent member");
      } else if (const auto* subscribe = std::get_if<Subscribe>(&step)) {
        if (!publishes(subscribe->participant, subscribe->publication)) fault("a subscription to a track not published");
        subscribed.insert(subscribe->publication.sid);
      } else if (const auto* unsubscribe = std::get_if<Unsubscribe>(&step)) {
        if (subscribed.erase(unsubscribe->publication.sid) == 0) fault("an end of no subscription");
      } else if (const auto* muted = std::get_if<TrackMuted>(&step)) {
        if (!publishes(muted->participant, muted->publication) || !muted->publication.muted) fault("a mute of another track");
      } else if (const auto* unmuted = std::get_if<TrackUnmuted>(&step)) {
        if (!publishes(unmuted->participant, unmuted->publication) || unmuted->publication.muted) {
          fault("an unmute of another track");
        }
      } else if (const auto* speakers = std::get_if<ActiveSpeakersChanged>(&step)) {
        for (std::size_t i = 0; i < speakers->speakers.size(); ++i) {
          const auto& sid = speakers->speakers[i].sid;
          if (!model.speakers.contains(sid)) fault("a speaker who is not speaking");
          if (sid != model.local.sid && !model.remotes.contains(sid)) fault("a speaker who is not in the room");
          if (i > 0 && !(model.speakers.at(speakers->speakers[i - 1].sid) >= model.speakers.at(sid))) {
            fault("speakers not loudest first");
          }
        }
      } else if (const auto* accepted = std::get_if<TrackAccepted>(&step)) {
        if (!model.published.contains(accepted->cid)) fault("a track accepted but not kept");
      } else if (std::holds_alternative<ServerMute>(step)) {
        if (model.local_track_sid.empty()) fault("a mute before our track is published");
      }
    }
    std::set<std::string> remotes;
    for (const auto& [sid, participant] : model.remotes) {
      remotes.insert(sid);
      if (!model.versions.contains(sid)) fault("a member without a version");
    }
    if (remotes != members) fault("the members reported are not the model's");
    if (subscribed != model.subscribed) fault("the subscriptions made are not the model's");
    const auto tracks = published_tracks(model);
    for (const auto& sid : model.subscribed)
      if (!tracks.contains(sid)) fault("a subscription to a track nobody publishes");
    for (const auto& sid : model.waiting)
      if (tracks.contains(sid)) fault("media waits for a publication that is known");
  }
};

// Our own reading of a server's mute: it is of our track when the message is a mute whose track
// id is the one we published (none before we publish), and then it is one step with the message's
// muted flag; any other message makes no such step.
void check_server_mute(const livekit::SignalResponse& message, const std::string& our_track,
                       const std::vector<RoomStep>& steps) {
  const bool of_ours = message.message_case() == livekit::SignalResponse::kMute && !our_track.empty() &&
                       message.mute().sid() == our_track;
  std::size_t mutes = 0;
  for (const RoomStep& step : steps) {
    const auto* mute = std::get_if<ServerMute>(&step);
    if (mute == nullptr) continue;
    ++mutes;
    if (!of_ours) fault("a server mute of a track that is not ours");
    if (mute->muted != message.mute().muted()) fault("a server mute with another flag");
  }
  if (of_ours && mutes != 1) fault("a server mute of our track not reported once");
}

}  // namespace

// The parser refuses a text field that is not UTF-8 on most random inputs, and logs every
// refusal: the log would bury what the run reports.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{kelo::fuzz::as_text(data, size)};
  livekit::JoinResponse join;
  const auto join_bytes = in.bytes();
  if (!join.ParseFromArray(join_bytes.data(), static_cast<int>(join_bytes.size()))) join.Clear();
  RoomModel model = room_from_join(join);
  View view;
  for (const auto& [sid, participant] : model.remotes) view.members.insert(sid);
  view.take(model, {});
  while (!in.empty()) {
    switch (in.byte() % 5) {
      case 0:
      case 1: {
        const auto bytes = in.bytes();
        livekit::SignalResponse message;
        if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) break;
        const std::string ours = model.local_track_sid;
        const auto steps = step_room(model, message);
        check_server_mute(message, ours, steps);
        view.take(model, steps);
        break;
      }
      case 2: view.take(model, media_arrived(model, track_sid(model, in.byte()))); break;
      case 3: {
        const std::string sid = track_sid(model, in.byte());
        if (model.subscribed.contains(sid)) {
          view.take(model, media_ended(model, sid));
        } else {
          media_withdrawn(model, sid);
          view.take(model, {});
        }
        break;
      }
      default: model.local_track_sid = track_sid(model, in.byte()); break;  // our track is published
    }
  }
  return 0;
}
