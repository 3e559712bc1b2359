// What a room connection knows of the room from the server's signalling, and the step that
// takes one decoded message from the server into it. The step is pure: it changes the model and
// lists what the connection must do about it (report events, hand descriptions and candidates to
// the media engine, pair or end the subscriptions of media tracks, ...); the connection does it.
// Media tracks are the connection's: the model knows them by their publication's track sid.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "voice/room/room_signal.pb.h"
#include "voice/room_records.hpp"

namespace kelo::voice::room {

struct RoomModel {
  Participant local;
  std::map<std::string, Participant> remotes;          // by participant sid
  std::map<std::string, std::uint32_t> versions;       // the last update's version, by participant sid
  std::map<std::string, float> speakers;               // the active speakers' levels, by participant sid
  std::map<std::string, TrackPublication> published;   // our tracks as the server took them, by client id
  std::string local_track_sid;                         // our published track's sid, once published
  std::set<std::string> waiting;                       // media arrived for these track sids, publication unknown
  std::set<std::string> subscribed;                    // track sids paired with their media
};

// The server's description for one of our two peer connections: its offer for the subscriber,
// its answer to our offer for the publisher.
struct RemoteDescription {
  bool subscriber = false;
  std::string type;
  std::string sdp;
};
// One of the server's ICE candidates, as the JSON text it sent.
struct RemoteCandidate {
  bool subscriber = false;
  std::string init;
};
// Pair the media waiting under `publication.sid` with it (ending media paired before under that
// sid) and report TrackSubscribed.
struct Subscribe {
  Participant participant;
  TrackPublication publication;
};
// End the media paired with `publication` and report TrackUnsubscribed.
struct Unsubscribe {
  Participant participant;
  TrackPublication publication;
};
// The server muted or unmuted our published track.
struct ServerMute {
  bool muted = false;
};
// The server took one of our tracks (now in `published`).
struct TrackAccepted {
  std::string cid;
};
struct SessionEnded {};
struct PongSeen {};

using RoomStep = std::variant<ParticipantJoined, ParticipantLeft, TrackMuted, TrackUnmuted, ActiveSpeakersChanged,
                              RemoteDescription, RemoteCandidate, Subscribe, Unsubscribe, ServerMute, TrackAccepted,
                              SessionEnded, PongSeen>;

// The room as the server's join answer describes it: ourselves and the members present.
RoomModel room_from_join(const livekit::JoinResponse& join);

// One message from the server, in the order its parts call for. Messages the connection does not
// use change nothing and ask nothing.
std::vector<RoomStep> step_room(RoomModel& model, const livekit::SignalResponse& message);

// Media arrived for the track `sid`: paired at once when its publication is known.
std::vector<RoomStep> media_arrived(RoomModel& model, const std::string& sid);
// The media waiting under `sid` went away before it was paired.
void media_withdrawn(RoomModel& model, const std::string& sid);
// The media paired under `sid` went away: its subscription ends.
std::vector<RoomStep> media_ended(RoomModel& model, const std::string& sid);

}  // namespace kelo::voice::room
