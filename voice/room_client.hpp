// The media-room client the voice session talks to: a connection to one room on the voice
// server, the local microphone published into it, the room's members and their tracks, the
// room's events and the decoded audio of every remote audio track.
//
// The session codes against the abstract classes below; the WebRTC-backed implementation is
// made by `make_webrtc_room_connector` (voice/room/webrtc_room.hpp), and tests can implement them with a fake.
//
// Audio crosses this interface in one fixed form: 48,000 Hz, one channel, signed 16-bit
// samples, 10 ms (480 samples) per frame.
//
// Threads: every operation may be called from any thread. Events and remote audio frames are
// produced on the client's own threads and handed over through `EventQueue`, whose `next`
// resumes the waiting task on that task's own executor; no client thread ever waits for a
// consumer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include "runtime/async.hpp"
#include "voice/room_records.hpp"

namespace kelo::voice::room {

inline constexpr std::uint32_t room_sample_rate = 48000;
inline constexpr std::uint32_t room_channels = 1;
inline constexpr std::size_t room_frame_samples = 480;  // 10 ms

// A queue from the client's threads to one consuming task. `push` never waits: a bounded queue
// drops its oldest item to make room. After `close` the consumer receives what is left and then
// the end.
template <class T>
class EventQueue {
  struct State : async::detail::WaitState {
    std::deque<T> items;
    std::size_t capacity = 0;  // 0: unbounded
    bool closed = false;
  };

 public:
  explicit EventQueue(std::size_t capacity = 0) : state_(std::make_shared<State>()) {
    state_->capacity = capacity;
  }

  // False when the queue was already closed (the item is dropped).
  bool push(T item) {
    async::detail::WaiterPtr woken;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
      if (state_->capacity != 0 && state_->items.size() >= state_->capacity) state_->items.pop_front();
      state_->items.push_back(std::move(item));
      woken = state_->pop_front();
    }
    if (woken) async::detail::resume(std::move(woken), {});
    return true;
  }

  void close() {
    std::deque<async::detail::WaiterPtr> woken;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      woken = state_->take_all();
    }
    for (auto& waiter : woken) async::detail::resume(std::move(waiter), {});
  }

  // The next item, or none once the queue is closed and empty. Honours cancellation.
  boost::asio::awaitable<std::optional<T>> next() {
    auto state = state_;
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (!state->items.empty()) {
          T item = std::move(state->items.front());
          state->items.pop_front();
          co_return std::optional<T>(std::move(item));
        }
        if (state->closed) co_return std::nullopt;
      }
      co_await async::detail::async_wait(
          state, [](State& s) { return !s.items.empty() || s.closed; }, [](State&) {},
          boost::asio::use_awaitable);
    }
  }

  // Takes an item without waiting.
  std::optional<T> try_next() {
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
  }

  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

 private:
  std::shared_ptr<State> state_;
};

// One frame of audio: interleaved signed 16-bit samples.
struct AudioFrame {
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = room_sample_rate;
  std::uint32_t channels = room_channels;
};

// The decoded audio of one subscribed remote track. Frames are 10 ms at the rate and channel
// count the stream was opened with; `next` gives none once the track has ended or the stream was
// closed. A consumer that falls behind loses the oldest frames, never blocks the decoder.
class RemoteAudioStream {
 public:
  virtual ~RemoteAudioStream() = default;
  virtual boost::asio::awaitable<std::optional<AudioFrame>> next() = 0;
  virtual void close() = 0;
};

// A subscribed remote audio track.
class RemoteAudioTrack {
 public:
  virtual ~RemoteAudioTrack() = default;
  virtual std::string sid() const = 0;
  // A stream of this track's audio at `sample_rate` and `channels` (the room gives 48,000 and 1).
  virtual tl::expected<std::shared_ptr<RemoteAudioStream>, std::string> open_stream(
      std::uint32_t sample_rate, std::uint32_t channels) = 0;
};

// The processing a native audio source runs on the microphone before it is encoded.
struct AudioSourceOptions {
  bool echo_cancellation = true;
  bool noise_suppression = true;
  bool auto_gain_control = true;
};

// The local microphone's way into the room. `capture_frame` takes one 10 ms frame (480 samples
// at 48,000 Hz, one channel for the room's source); it completes once the source has queued the
// frame, or with an error text for a frame it refuses (wrong rate, channel count or length).
// Frames beyond the source's queue replace the oldest ones.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual boost::asio::awaitable<tl::expected<void, std::string>> capture_frame(AudioFrame frame) = 0;
};

// A local track made from a source. Muted, it is still published but sends silence and the
// room shows it muted.
class LocalAudioTrack {
 public:
  virtual ~LocalAudioTrack() = default;
  virtual std::string name() const = 0;
  virtual void mute() = 0;
  virtual void unmute() = 0;
  virtual bool muted() const = 0;
};

// What the room reports (the other kinds are in voice/room_records.hpp). `track` is set only for
// audio tracks.
struct TrackSubscribed {
  Participant participant;
  TrackPublication publication;
  std::shared_ptr<RemoteAudioTrack> track;
};

using RoomEvent = std::variant<ParticipantJoined, ParticipantLeft, TrackSubscribed, TrackUnsubscribed,
                               TrackMuted, TrackUnmuted, ActiveSpeakersChanged, Disconnected>;
using RoomEvents = EventQueue<RoomEvent>;

// One connected room.
class Room {
 public:
  virtual ~Room() = default;

  virtual Participant local_participant() const = 0;
  // Every remote participant with its publications, in no defined order.
  virtual std::vector<Participant> remote_participants() const = 0;

  // A source of `sample_rate` and `channels` that queues at most `queue_ms` of audio.
  virtual tl::expected<std::shared_ptr<AudioSource>, std::string> create_audio_source(
      const AudioSourceOptions& options, std::uint32_t sample_rate, std::uint32_t channels,
      std::uint32_t queue_ms) = 0;
  virtual tl::expected<std::shared_ptr<LocalAudioTrack>, std::string> create_local_audio_track(
      std::string name, std::shared_ptr<AudioSource> source) = 0;
  // Publishes the track (muted or not, as it is now). Errors are short display texts for the
  // caller to prefix, for example "timed out" after 15 s without the server's answer.
  virtual boost::asio::awaitable<tl::expected<void, std::string>> publish_track(
      std::shared_ptr<LocalAudioTrack> track, TrackSource source) = 0;

  // Leaves the room. Completes when left, after at most 5 s (then the connection is dropped).
  // The event queue gets "Disconnected" (unless it already had it) and ends. Calling it twice is
  // harmless.
  virtual boost::asio::awaitable<void> close() = 0;
};

struct RoomOptions {
  bool auto_subscribe = true;  // subscribe to every remote track as it is published
};

struct Connection {
  std::shared_ptr<Room> room;
  // The room's events, queued from the moment the connection was made.
  std::shared_ptr<RoomEvents> events;
};

// Connects to the room at `url` (a "wss://" address; "ws://" only to a loopback host) with the
// access `token`. Errors are short display texts for the caller to prefix, for example "timed
// out" after 15 s; they never contain the token or the address's query.
using RoomConnector = std::function<boost::asio::awaitable<tl::expected<Connection, std::string>>(
    std::string url, std::string token, RoomOptions options)>;

}  // namespace kelo::voice::room
