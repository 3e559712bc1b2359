// The WebRTC side of one room connection: the two peer connections (we publish on one, the
// server sends on the other), our own audio device module, the microphone source with its
// audio processing, and the remote tracks' decoded audio.
//
// No WebRTC type appears here, so the signalling code does not pull the library's headers in.
// Every callback runs on one of the library's threads and must only hand its arguments on
// (post them); it must never wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "voice/room_client.hpp"

namespace kelo::voice::room {

enum class PeerRole { publisher, subscriber };

enum class PeerState { connecting, connected, failed, closed };

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

// A remote track as the library hands it over; the room later wraps it as a `RemoteAudioTrack`
// once it knows which publication it is.
class RemoteMediaTrack {
 public:
  virtual ~RemoteMediaTrack() = default;
  virtual std::string track_id() const = 0;
  virtual bool is_audio() const = 0;
  virtual tl::expected<std::shared_ptr<RemoteAudioStream>, std::string> open_stream(
      std::uint32_t sample_rate, std::uint32_t channels) = 0;
  // Ends every stream opened on the track (the track was unsubscribed or the room closed).
  virtual void end() = 0;
};

struct MediaCallbacks {
  // A local ICE candidate, as the JSON text of an RTCIceCandidateInit.
  std::function<void(PeerRole, std::string)> on_candidate;
  std::function<void(PeerRole, PeerState)> on_state;
  // A track arrived on the subscriber connection; `stream_ids` as the offer gave them.
  std::function<void(std::shared_ptr<RemoteMediaTrack>, std::vector<std::string> stream_ids)> on_track;
  std::function<void(std::string track_id)> on_track_removed;
};

using SdpDone = std::function<void(tl::expected<std::string, std::string>)>;

class MediaEngine {
 public:
  virtual ~MediaEngine() = default;

  // Applies the server's description ("offer" or "answer") on `role`.
  virtual void set_remote_description(PeerRole role, std::string type, std::string sdp,
                                      std::function<void(tl::expected<void, std::string>)> done) = 0;
  // Creates our offer (publisher) or answer (subscriber), sets it as local description and
  // gives its SDP text.
  virtual void create_offer(PeerRole role, SdpDone done) = 0;
  virtual void create_answer(PeerRole role, SdpDone done) = 0;
  // A candidate of the server's, JSON text of an RTCIceCandidateInit. Candidates that arrive
  // before the remote description are kept until it is set.
  virtual void add_remote_candidate(PeerRole role, std::string candidate_init) = 0;

  virtual tl::expected<std::shared_ptr<AudioSource>, std::string> create_audio_source(
      const AudioSourceOptions& options, std::uint32_t sample_rate, std::uint32_t channels,
      std::uint32_t queue_ms) = 0;
  // A local track on a source made by this engine. `on_mute_change` is told every change.
  virtual tl::expected<std::shared_ptr<LocalAudioTrack>, std::string> create_local_track(
      std::string name, std::shared_ptr<AudioSource> source, std::function<void(bool muted)> on_mute_change) = 0;
  // The id the library gave the track (the protocol's client id for it).
  virtual std::string local_track_id(const LocalAudioTrack& track) const = 0;
  // Adds the track to the publisher connection, sending only.
  virtual tl::expected<void, std::string> add_local_track(const std::shared_ptr<LocalAudioTrack>& track) = 0;

  // Closes both connections and stops the device module's clock. Blocks briefly; never call it
  // from a library thread. Callbacks stop before it returns.
  virtual void close() = 0;
};

tl::expected<std::unique_ptr<MediaEngine>, std::string> make_media_engine(std::vector<IceServer> ice_servers,
                                                                          MediaCallbacks callbacks);

}  // namespace kelo::voice::room
