/*
 * Turns decoded signalling messages and media arrivals into changes of a RoomModel plus an ordered
 * list of steps for the caller. The join builds the model, and step_room then dispatches each
 * later message by its kind. Publications and media can come in either order, so a sid with media
 * sits in `waiting` until a remote participant lists it, then moves to `subscribed`, which decides
 * whether its end is reported. Nothing here locks, so the caller has to serialise access to the
 * model.
 */
#include "voice/room/signalling/room_model.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace kelo::voice::room {

namespace {

// A type without a case of its own counts as audio.
TrackKind kind_of(livekit::TrackType type) {
  switch (type) {
    case livekit::VIDEO: return TrackKind::video;
    case livekit::DATA: return TrackKind::data;
    default: return TrackKind::audio;
  }
}

TrackSource source_of(livekit::TrackSource source) {
  switch (source) {
    case livekit::CAMERA: return TrackSource::camera;
    case livekit::MICROPHONE: return TrackSource::microphone;
    case livekit::SCREEN_SHARE: return TrackSource::screen_share;
    case livekit::SCREEN_SHARE_AUDIO: return TrackSource::screen_share_audio;
    default: return TrackSource::unknown;
  }
}

TrackPublication publication_of(const livekit::TrackInfo& info) {
  return TrackPublication{info.sid(), info.name(), kind_of(info.type()), source_of(info.source()), info.muted()};
}

Participant participant_of(const livekit::ParticipantInfo& info) {
  Participant out{info.sid(), info.identity(), info.name(), {}};
  for (const auto& track : info.tracks()) out.tracks.push_back(publication_of(track));
  return out;
}

// The pointer refers into the participant passed in, so callers that go on to change the model
// copy the track first.
const TrackPublication* find_track(const Participant& participant, const std::string& sid) {
  for (const auto& track : participant.tracks) {
    if (track.sid == sid) return &track;
  }
  return nullptr;
}

// The erase doubles as the test: a track that was never paired, or has already ended, gives no
// step, so a pairing is ended once.
void unsubscribe(RoomModel& model, const Participant& participant, const TrackPublication& track,
                 std::vector<RoomStep>& out) {
  if (model.subscribed.erase(track.sid) == 0) return;
  out.push_back(Unsubscribe{participant, track});
}

// Pairs waiting media with their publications, whichever came first.
void pair_waiting(RoomModel& model, std::vector<RoomStep>& out) {
  for (auto it = model.waiting.begin(); it != model.waiting.end();) {
    std::optional<std::pair<Participant, TrackPublication>> found;
    for (const auto& [psid, participant] : model.remotes) {
      // Copies are taken because the step outlives this look into the model. Should two
      // participants list the same sid, the last in participant sid order wins.
      if (const auto* track = find_track(participant, *it)) found = std::make_pair(participant, *track);
    }
    if (!found) {
      ++it;
      continue;
    }
    // The sid is copied into `subscribed` before the erase below, which destroys the string that
    // `it` points to.
    model.subscribed.insert(*it);
    it = model.waiting.erase(it);
    out.push_back(Subscribe{std::move(found->first), std::move(found->second)});
  }
}

// `participant` must not be the entry in `remotes` itself, since that entry is erased before the
// last step is built from it. The unsubscribes come first, so listeners see tracks end before
// their owner leaves.
void participant_left(RoomModel& model, const Participant& participant, std::vector<RoomStep>& out) {
  for (const auto& track : participant.tracks) unsubscribe(model, participant, track, out);
  model.remotes.erase(participant.sid);
  model.versions.erase(participant.sid);
  model.speakers.erase(participant.sid);
  out.push_back(ParticipantLeft{participant});
}

void participants_changed(RoomModel& model, const livekit::ParticipantUpdate& update, std::vector<RoomStep>& out) {
  for (const auto& info : update.participants()) {
    // An update about ourselves refreshes identity and name alone. Our track list is kept by the
    // connection as it publishes, so the server's list is not taken over.
    if (info.sid() == model.local.sid) {
      model.local.identity = info.identity();
      model.local.name = info.name();
      continue;
    }
    const auto known = model.versions.find(info.sid());
    // With version 5 known, an update with version 4 is dropped, 5 is applied again, and 0 skips
    // the comparison.
    if (known != model.versions.end() && info.version() != 0 && info.version() < known->second) continue;  // stale
    model.versions[info.sid()] = info.version();
    std::optional<Participant> before;
    if (auto it = model.remotes.find(info.sid()); it != model.remotes.end()) before = it->second;
    if (info.state() == livekit::ParticipantInfo::DISCONNECTED) {
      if (before) participant_left(model, *before, out);
      continue;
    }
    auto after = participant_of(info);
    // Stored before the tracks are compared and before pair_waiting runs, because pair_waiting
    // searches `remotes` for the new publications.
    model.remotes[info.sid()] = after;
    if (!before) {
      out.push_back(ParticipantJoined{after});
    } else {
      // Compares the tracks known before. A newly listed track raises nothing here; it surfaces
      // through pair_waiting once its media is there.
      for (const auto& old_track : before->tracks) {
        const auto* now = find_track(after, old_track.sid);
        if (now == nullptr) {
          unsubscribe(model, after, old_track, out);
        } else if (now->muted != old_track.muted) {
          if (now->muted) {
            out.push_back(TrackMuted{after, *now});
          } else {
            out.push_back(TrackUnmuted{after, *now});
          }
        }
      }
    }
    pair_waiting(model, out);
  }
}

void speakers_changed(RoomModel& model, const livekit::SpeakersChanged& changed, std::vector<RoomStep>& out) {
  for (const auto& speaker : changed.speakers()) {
    if (speaker.active()) {
      // A level that is no number would leave the loudest-first order undefined.
      model.speakers[speaker.sid()] = std::isnan(speaker.level()) ? 0.0f : speaker.level();
    } else {
      model.speakers.erase(speaker.sid());
    }
  }
  std::vector<std::pair<float, Participant>> active;
  for (const auto& [sid, level] : model.speakers) {
    if (sid == model.local.sid) {
      active.emplace_back(level, model.local);
    } else if (auto it = model.remotes.find(sid); it != model.remotes.end()) {
      // A speaker who is neither us nor a known remote keeps a level in `speakers` but is left out
      // of the event.
      active.emplace_back(level, it->second);
    }
  }
  // Loudest first, with equal levels left in sid order: levels 0.2, 0.9 and 0.2 give the second
  // speaker, then the first and third.
  std::stable_sort(active.begin(), active.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  ActiveSpeakersChanged event;
  for (auto& [level, participant] : active) event.speakers.push_back(std::move(participant));
  out.push_back(std::move(event));
}

}  // namespace

RoomModel room_from_join(const livekit::JoinResponse& join) {
  RoomModel model;
  model.local = participant_of(join.participant());
  for (const auto& other : join.other_participants()) {
    if (other.state() == livekit::ParticipantInfo::DISCONNECTED) continue;
    model.remotes[other.sid()] = participant_of(other);
    // Seeding the versions lets an update older than the join be recognised as stale.
    model.versions[other.sid()] = other.version();
  }
  return model;
}

std::vector<RoomStep> step_room(RoomModel& model, const livekit::SignalResponse& message) {
  using M = livekit::SignalResponse;
  std::vector<RoomStep> out;
  switch (message.message_case()) {
    case M::kOffer: out.push_back(RemoteDescription{true, message.offer().type(), message.offer().sdp()}); break;
    case M::kAnswer: out.push_back(RemoteDescription{false, message.answer().type(), message.answer().sdp()}); break;
    case M::kTrickle:
      out.push_back(RemoteCandidate{message.trickle().target() == livekit::SUBSCRIBER, message.trickle().candidateinit()});
      break;
    case M::kUpdate: participants_changed(model, message.update(), out); break;
    case M::kTrackPublished: {
      const auto& published = message.track_published();
      // Stored before TrackAccepted is listed, because the publish that this step wakes looks for
      // its client id here.
      model.published[published.cid()] = publication_of(published.track());
      out.push_back(TrackAccepted{published.cid()});
      break;
    }
    case M::kSpeakersChanged: speakers_changed(model, message.speakers_changed(), out); break;
    case M::kMute:
      // Only our own published track; before it is published there is nothing the server can name.
      if (!model.local_track_sid.empty() && message.mute().sid() == model.local_track_sid) {
        out.push_back(ServerMute{message.mute().muted()});
      }
      break;
    case M::kLeave: out.push_back(SessionEnded{}); break;
    case M::kPong:
    case M::kPongResp: out.push_back(PongSeen{}); break;
    default: break;  // the join (already taken), refreshed tokens and other updates are not used
  }
  return out;
}

// The sid passes through `waiting` even when its publication is already known, so there is a
// single pairing path. An empty result means it is still waiting.
std::vector<RoomStep> media_arrived(RoomModel& model, const std::string& sid) {
  std::vector<RoomStep> out;
  model.waiting.insert(sid);
  pair_waiting(model, out);
  return out;
}

void media_withdrawn(RoomModel& model, const std::string& sid) { model.waiting.erase(sid); }

std::vector<RoomStep> media_ended(RoomModel& model, const std::string& sid) {
  std::vector<RoomStep> out;
  std::optional<std::pair<Participant, TrackPublication>> found;
  for (const auto& [psid, participant] : model.remotes) {
    if (const auto* track = find_track(participant, sid)) found = std::make_pair(participant, *track);
  }
  // Without an owner among the remotes nothing is listed; a participant who left has had the
  // paired tracks ended by participant_left.
  if (found) unsubscribe(model, found->first, found->second, out);
  return out;
}

}  // namespace kelo::voice::room
