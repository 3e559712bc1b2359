// The room's members, their tracks and what the room reports of them: plain records, shared by
// the room client's interface and the signalling's model of the room.
#pragma once

#include <string>
#include <vector>

namespace kelo::voice::room {

enum class TrackKind { audio, video, data };
enum class TrackSource { unknown, camera, microphone, screen_share, screen_share_audio };

// A track as its participant published it (a snapshot taken when asked).
struct TrackPublication {
  std::string sid;   // the server's track sid: the key of a remote track
  std::string name;  // for example "microphone"
  TrackKind kind = TrackKind::audio;
  TrackSource source = TrackSource::unknown;
  bool muted = false;
  bool is_audio() const { return kind == TrackKind::audio; }
};

// A member of the room (a snapshot taken when asked).
struct Participant {
  std::string sid;
  std::string identity;
  std::string name;  // may be empty
  std::vector<TrackPublication> tracks;
};

// What the room reports. Participants and publications are snapshots taken when the event was
// made.
struct ParticipantJoined {
  Participant participant;
};
struct ParticipantLeft {
  Participant participant;
};
struct TrackUnsubscribed {
  Participant participant;
  TrackPublication publication;
};
// Muted and unmuted are reported for remote tracks and for our own.
struct TrackMuted {
  Participant participant;
  TrackPublication publication;
};
struct TrackUnmuted {
  Participant participant;
  TrackPublication publication;
};
// The full new list of speakers, loudest first; may include the local participant.
struct ActiveSpeakersChanged {
  std::vector<Participant> speakers;
};
// The connection is gone (server closed it, network lost, or we left). Always the last event:
// the queue ends right after it.
struct Disconnected {
  std::string reason;
};

}  // namespace kelo::voice::room
