/*
 * Runs the WebRTC side of a voice room without a sound card: a publishing and a subscribing peer
 * connection, driven by a 10 ms clock of its own. Microphone frames queue in a SourceState until
 * the clock processes them and pushes them to the send streams. The same clock pulls the remote
 * audio, which makes the library call each StreamSink, where it becomes frames for the reader.
 * Library events reach the owner through the Relay, which `close` shuts before the connections and
 * threads are torn down. Tracks handed out can outlive the engine, so they are remembered weakly
 * and detached at the close.
 */
#include "voice/room/media_engine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include <api/audio_codecs/audio_decoder_factory_template.h>
#include <api/audio_codecs/audio_encoder_factory_template.h>
#include <api/audio_codecs/opus/audio_decoder_opus.h>
#include <api/audio_codecs/opus/audio_encoder_opus.h>
#include <api/create_peerconnection_factory.h>
#include <api/jsep.h>
#include <api/media_stream_interface.h>
#include <api/notifier.h>
#include <api/peer_connection_interface.h>
#include <api/set_local_description_observer_interface.h>
#include <api/set_remote_description_observer_interface.h>
#include <modules/audio_device/include/audio_device.h>
#include <modules/audio_device/include/audio_device_default.h>
#include <modules/audio_processing/include/audio_processing.h>
#include <rtc_base/logging.h>
#include <rtc_base/thread.h>

#include "voice/room/signalling/candidate_init.hpp"

namespace kelo::voice::room {
namespace {

constexpr int frame_rate = 48000;
// One 10 ms block. The audio processing reads the length its StreamConfig describes, 480 samples
// at 48,000 Hz, so buffers of this size must hold that many.
constexpr std::size_t frame_samples = room_frame_samples;

// Something that holds a reference into the library and must let go of it before the
// library's threads stop (our tracks and streams can outlive the engine in their owners' hands).
class Detachable {
 public:
  virtual ~Detachable() = default;
  virtual void detach() = 0;
};

// Hands the library's callbacks on while the engine is open, and never after `close`; and
// remembers what must be detached at the close.
struct Relay {
  std::mutex mutex;
  bool open = true;
  MediaCallbacks callbacks;
  std::vector<std::weak_ptr<Detachable>> handed_out;

  void remember(std::weak_ptr<Detachable> thing) {
    std::lock_guard lock(mutex);
    handed_out.push_back(std::move(thing));
  }
  void detach_all() {
    std::vector<std::weak_ptr<Detachable>> things;
    {
      std::lock_guard lock(mutex);
      // Swapped out so that the detaching runs without the mutex and cannot hold up, or wait on, a
      // callback going through `call`.
      things.swap(handed_out);
    }
    for (auto& weak : things) {
      if (auto thing = weak.lock()) thing->detach();
    }
  }

  template <class F>
  void call(F&& f) {
    // Held during the callback itself: `shut` therefore waits for a callback in progress, and none
    // starts after it has returned. In exchange, a callback must not enter the relay again on the
    // same thread, which rules out closing the engine or creating a local track from inside one.
    std::lock_guard lock(mutex);
    if (open) f(callbacks);
  }
  void shut() {
    std::lock_guard lock(mutex);
    open = false;
  }
};

// ---- microphone ---------------------------------------------------------------------------

// The library's view of our microphone: whatever sinks the send streams attach get each
// processed 10 ms frame.
class PushSource : public webrtc::Notifier<webrtc::AudioSourceInterface> {
 public:
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  void AddSink(webrtc::AudioTrackSinkInterface* sink) override {
    std::lock_guard lock(mutex_);
    sinks_.push_back(sink);
  }
  void RemoveSink(webrtc::AudioTrackSinkInterface* sink) override {
    std::lock_guard lock(mutex_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
  }
  void deliver(const std::int16_t* samples, std::size_t count) {
    // Delivery holds the mutex that RemoveSink takes, so once RemoveSink has returned the sink is
    // not called again and may be destroyed.
    std::lock_guard lock(mutex_);
    for (auto* sink : sinks_) sink->OnData(samples, 16, frame_rate, 1, count);
  }

 private:
  std::mutex mutex_;
  std::vector<webrtc::AudioTrackSinkInterface*> sinks_;
};

// Frames the session handed in, waiting for the clock; and the processing they get.
struct SourceState {
  std::mutex mutex;
  std::deque<std::vector<std::int16_t>> frames;
  std::size_t max_frames = 10;
  // Null when no processing was asked for; the clock then passes the frames on as they are.
  rtc::scoped_refptr<webrtc::AudioProcessing> processing;
  // Counted apart from the state: the library's track holds a reference too, so this can outlive
  // the source.
  rtc::scoped_refptr<PushSource> push = rtc::make_ref_counted<PushSource>();
};

class WebrtcAudioSource final : public AudioSource {
 public:
  explicit WebrtcAudioSource(std::shared_ptr<SourceState> state) : state_(std::move(state)) {}

  boost::asio::awaitable<tl::expected<void, std::string>> capture_frame(AudioFrame frame) override {
    co_return push(std::move(frame));
  }

  tl::expected<void, std::string> push(AudioFrame frame) {
    // The clock hands on `frame_samples` mono samples per tick without looking at the frame's
    // length, so a frame of another shape would be misread and is refused here.
    if (frame.sample_rate != static_cast<std::uint32_t>(frame_rate) || frame.channels != 1 ||
        frame.samples.size() != frame_samples) {
      return tl::unexpected(fmt::format("audio frame refused: {} Hz, {} channels, {} samples", frame.sample_rate,
                                        frame.channels, frame.samples.size()));
    }
    std::lock_guard lock(state_->mutex);
    // A full queue gives up its oldest frame, so a session running ahead of the clock loses old
    // audio instead of building up delay.
    if (state_->frames.size() >= state_->max_frames) state_->frames.pop_front();
    state_->frames.push_back(std::move(frame.samples));
    return {};
  }

  const std::shared_ptr<SourceState>& state() const { return state_; }

 private:
  std::shared_ptr<SourceState> state_;
};

class WebrtcLocalTrack final : public LocalAudioTrack, public Detachable {
 public:
  WebrtcLocalTrack(std::string name, rtc::scoped_refptr<webrtc::AudioTrackInterface> track,
                   std::function<void(bool)> on_change)
      : name_(std::move(name)), track_(std::move(track)), on_change_(std::move(on_change)) {
    // Copied now, because the id can still be asked for after `detach` has dropped the track.
    id_ = track_->id();
  }

  std::string name() const override { return name_; }
  void mute() override { set(true); }
  void unmute() override { set(false); }
  bool muted() const override { return muted_.load(); }
  rtc::scoped_refptr<webrtc::AudioTrackInterface> track() const {
    std::lock_guard lock(mutex_);
    return track_;
  }
  std::string id() const { return id_; }
  // After this, a mute or unmute changes only the flag; there is no library track or callback left
  // to tell.
  void detach() override {
    std::lock_guard lock(mutex_);
    track_ = nullptr;
    on_change_ = nullptr;
  }

 private:
  void set(bool muted) {
    // Repeating the current state does nothing, so the callback runs on changes alone.
    if (muted_.exchange(muted) == muted) return;
    std::function<void(bool)> on_change;
    {
      std::lock_guard lock(mutex_);
      // A disabled track keeps its sender but sends silence.
      if (track_) track_->set_enabled(!muted);
      // Copied so that it runs outside the lock; a callback that mutes, detaches or asks for the
      // track would otherwise deadlock.
      on_change = on_change_;
    }
    if (on_change) on_change(muted);
  }

  mutable std::mutex mutex_;
  std::string id_;

  std::string name_;
  rtc::scoped_refptr<webrtc::AudioTrackInterface> track_;
  std::function<void(bool)> on_change_;
  std::atomic<bool> muted_{false};
};

// ---- our device module ----------------------------------------------------------------------

// Opens no sound device. A clock thread pulls the decoded remote audio every 10 ms (that pull
// is what drives the remote tracks' sinks) and feeds the microphone frames through processing,
// with what was just pulled as the echo reference.
class ClockDeviceModule : public webrtc::webrtc_impl::AudioDeviceModuleDefault<webrtc::AudioDeviceModule> {
 public:
  // The thread uses the other members as soon as it starts, which is why `thread_` is declared
  // last and so initialised last.
  ClockDeviceModule() : thread_([this] { run(); }) {}
  ~ClockDeviceModule() override { stop(); }

  // Ends the clock and waits for it, so no pull or delivery runs once this has returned. A
  // repeated call finds nothing to join, as when the destructor follows `close`. The clock thread
  // must not call it, since it would join itself.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex; otherwise the clock could test the flag, miss the notification and
      // sleep on until its next tick.
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The reference is weak: the source's owner decides how long it lives, and the clock erases the
  // entry at the first tick after it has gone.
  void add_source(std::weak_ptr<SourceState> source) {
    std::lock_guard lock(mutex_);
    sources_.push_back(std::move(source));
  }

  int32_t RegisterAudioCallback(webrtc::AudioTransport* transport) override {
    // Takes the lock that the clock holds while pulling, so once this returns the previous
    // transport is no longer in use by the clock.
    std::lock_guard lock(mutex_);
    transport_ = transport;
    return 0;
  }
  int32_t Init() override { return 0; }
  int32_t Terminate() override { return 0; }
  bool Initialized() const override { return true; }
  int32_t InitPlayout() override { return 0; }
  bool PlayoutIsInitialized() const override { return true; }
  int32_t StartPlayout() override {
    playing_ = true;
    return 0;
  }
  int32_t StopPlayout() override {
    playing_ = false;
    return 0;
  }
  bool Playing() const override { return playing_.load(); }
  int32_t InitRecording() override { return 0; }
  bool RecordingIsInitialized() const override { return true; }
  int32_t StartRecording() override {
    // Only reported back through Recording(). The microphone path runs through PushSource, and the
    // clock does not consult this flag.
    recording_ = true;
    return 0;
  }
  int32_t StopRecording() override {
    recording_ = false;
    return 0;
  }
  bool Recording() const override { return recording_.load(); }

 private:
  void run() {
    std::vector<std::int16_t> played(frame_samples);
    std::vector<std::int16_t> processed(frame_samples);
    const webrtc::StreamConfig config(frame_rate, 1);
    // Deadlines are counted on from this start and not from the end of each round, so the time a
    // round takes does not add up to drift.
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      next += std::chrono::milliseconds(10);
      // True only for a stop; a timeout gives false and the tick goes on. The mutex is released
      // while waiting.
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
      // A late clock (a stalled machine) skips ahead rather than bursting.
      const auto now = std::chrono::steady_clock::now();
      // Delays of up to 100 ms are caught up instead: when the clock is 30 ms late, the next three
      // deadlines have already passed and their rounds run without sleeping.
      if (now - next > std::chrono::milliseconds(100)) next = now;

      // Silence first, so the echo reference is well defined when nothing is playing.
      std::fill(played.begin(), played.end(), 0);
      if (playing_ && transport_ != nullptr) {
        std::size_t got = 0;
        int64_t elapsed = 0;
        int64_t ntp = 0;
        transport_->NeedMorePlayData(frame_samples, sizeof(std::int16_t), 1, frame_rate, played.data(), got,
                                     &elapsed, &ntp);
      }
      // Strong references for this round: a source released by its owner meanwhile lives until the
      // round ends.
      std::vector<std::shared_ptr<SourceState>> sources;
      for (auto it = sources_.begin(); it != sources_.end();) {
        if (auto source = it->lock()) {
          sources.push_back(std::move(source));
          ++it;
        } else {
          it = sources_.erase(it);
        }
      }
      // Processing and the library's sinks run without the module's mutex, so adding a source or
      // registering a transport does not have to wait for them.
      lock.unlock();
      for (auto& source : sources) {
        std::optional<std::vector<std::int16_t>> frame;
        {
          std::lock_guard source_lock(source->mutex);
          if (!source->frames.empty()) {
            frame = std::move(source->frames.front());
            source->frames.pop_front();
          }
        }
        // The echo canceller has to hear each played block, also in ticks without a microphone
        // frame, so this comes before the test for a frame. The output written to `reverse` is not
        // used.
        if (source->processing) {
          std::vector<std::int16_t> reverse(frame_samples);
          source->processing->ProcessReverseStream(played.data(), config, config, reverse.data());
        }
        // An empty queue sends nothing in this tick; no silence is put in its place.
        if (!frame) continue;
        const std::int16_t* out = frame->data();
        if (source->processing) {
          // Stated before each ProcessStream call. The played block went into the processing in
          // this same tick.
          source->processing->set_stream_delay_ms(0);
          // Zero is success. After an error the frame goes out unprocessed instead of being lost.
          if (source->processing->ProcessStream(frame->data(), config, config, processed.data()) == 0) {
            out = processed.data();
          }
        }
        source->push->deliver(out, frame_samples);
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  webrtc::AudioTransport* transport_ = nullptr;
  std::vector<std::weak_ptr<SourceState>> sources_;
  std::atomic<bool> playing_{false};
  std::atomic<bool> recording_{false};
  std::thread thread_;
};

// ---- remote audio ---------------------------------------------------------------------------

// Collects a track's decoded audio as 10 ms frames of 48 kHz mono.
class StreamSink final : public webrtc::AudioTrackSinkInterface {
 public:
  StreamSink() : queue_(std::make_shared<EventQueue<AudioFrame>>(50)) {}

  void OnData(const void* data, int bits_per_sample, int sample_rate, size_t channels, size_t frames) override {
    // The data is read as 16-bit samples below. A rate of 0 would give a step of 0 and a loop that
    // never ends, and 0 channels a division by zero.
    if (bits_per_sample != 16 || sample_rate <= 0 || channels == 0) return;
    const auto* samples = static_cast<const std::int16_t*>(data);
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < frames; ++i) {
      int sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += samples[i * channels + c];
      mono_.push_back(static_cast<float>(sum) / static_cast<float>(channels));
    }
    // Linear interpolation to 48 kHz; the decoder nearly always gives 48 kHz already.
    const double step = static_cast<double>(sample_rate) / frame_rate;
    // Interpolation needs the sample after the read position, so the last one is kept for the next
    // call. At 24,000 Hz the step is 0.5: a first block of 240 samples gives 478 values and leaves
    // 1 sample; the next block makes 241 and gives 480. At 48,000 Hz positions are whole and need
    // no neighbour, so the block is used up at once.
    while (position_ + 1.0 < static_cast<double>(mono_.size()) || (step == 1.0 && position_ < mono_.size())) {
      const auto index = static_cast<std::size_t>(position_);
      const double fraction = position_ - static_cast<double>(index);
      const float a = mono_[index];
      const float b = index + 1 < mono_.size() ? mono_[index + 1] : a;
      const double value = a + (b - a) * fraction;
      // The mean kept the 16-bit scale, so rounding is enough and no factor is applied.
      pending_.push_back(static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L)));
      position_ += step;
      if (pending_.size() == frame_samples) {
        queue_->push(AudioFrame{std::move(pending_), frame_rate, 1});
        pending_ = {};
        pending_.reserve(frame_samples);
      }
    }
    // A step above 1 can carry the position past the end. The excess stays in `position_` and is
    // skipped in the next block.
    const auto used = std::min(static_cast<std::size_t>(position_), mono_.size());
    mono_.erase(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(used));
    position_ -= static_cast<double>(used);
  }

  const std::shared_ptr<EventQueue<AudioFrame>>& queue() const { return queue_; }

 private:
  std::mutex mutex_;
  std::vector<float> mono_;
  double position_ = 0;
  std::vector<std::int16_t> pending_;
  std::shared_ptr<EventQueue<AudioFrame>> queue_;
};

class WebrtcRemoteStream final : public RemoteAudioStream {
 public:
  explicit WebrtcRemoteStream(rtc::scoped_refptr<webrtc::AudioTrackInterface> track)
      : track_(std::move(track)), sink_(std::make_unique<StreamSink>()) {
    // From here on the library may call the sink from its own threads, so the sink has to exist
    // already and must stay until RemoveSink.
    track_->AddSink(sink_.get());
  }
  ~WebrtcRemoteStream() override { close(); }

  boost::asio::awaitable<std::optional<AudioFrame>> next() override {
    // The local reference keeps the queue alive while the coroutine waits, even if the stream is
    // destroyed meanwhile.
    auto queue = sink_->queue();
    co_return co_await queue->next();
  }
  void close() override {
    std::lock_guard lock(mutex_);
    if (track_) {
      // The sink is taken off the track before its queue closes. The null afterwards makes a
      // second close skip this step.
      track_->RemoveSink(sink_.get());
      track_ = nullptr;
    }
    sink_->queue()->close();
  }

 private:
  std::mutex mutex_;
  rtc::scoped_refptr<webrtc::AudioTrackInterface> track_;
  std::unique_ptr<StreamSink> sink_;
};

class WebrtcRemoteTrack final : public RemoteMediaTrack, public Detachable {
 public:
  explicit WebrtcRemoteTrack(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track)
      : track_(std::move(track)),
        id_(track_->id()),
        audio_(track_->kind() == webrtc::MediaStreamTrackInterface::kAudioKind) {}
  ~WebrtcRemoteTrack() override { end(); }

  std::string track_id() const override { return id_; }
  bool is_audio() const override { return audio_; }
  void detach() override { end(); }

  tl::expected<std::shared_ptr<RemoteAudioStream>, std::string> open_stream(std::uint32_t sample_rate,
                                                                           std::uint32_t channels) override {
    if (!is_audio()) return tl::unexpected(std::string("not an audio track"));
    if (sample_rate != static_cast<std::uint32_t>(frame_rate) || channels != 1) {
      return tl::unexpected(fmt::format("unsupported stream format: {} Hz, {} channels", sample_rate, channels));
    }
    // The test and the registration share one lock: `end` either comes first and the open is
    // refused, or it finds the new stream in the list and closes it.
    std::lock_guard lock(mutex_);
    if (!track_) return tl::unexpected(std::string("the track has ended"));
    auto stream = std::make_shared<WebrtcRemoteStream>(
        rtc::scoped_refptr<webrtc::AudioTrackInterface>(static_cast<webrtc::AudioTrackInterface*>(track_.get())));
    streams_.push_back(stream);
    return stream;
  }

  void end() override {
    std::vector<std::shared_ptr<WebrtcRemoteStream>> streams;
    {
      std::lock_guard lock(mutex_);
      track_ = nullptr;
      for (auto& weak : streams_) {
        // Owned for the moment, so the streams survive until they are closed below, outside the
        // lock.
        if (auto stream = weak.lock()) streams.push_back(std::move(stream));
      }
      streams_.clear();
    }
    for (auto& stream : streams) stream->close();
  }

 private:
  std::mutex mutex_;
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track_;
  std::string id_;
  bool audio_;
  std::vector<std::weak_ptr<WebrtcRemoteStream>> streams_;
};

// ---- peer connections -----------------------------------------------------------------------

std::string error_text(const webrtc::RTCError& error) {
  // An error without a message is named by its type, so the caller still gets a text to show.
  return error.message()[0] != '\0' ? std::string(error.message()) : std::string(webrtc::ToString(error.type()));
}

class PeerObserver final : public webrtc::PeerConnectionObserver {
 public:
  PeerObserver(PeerRole role, std::shared_ptr<Relay> relay) : role_(role), relay_(std::move(relay)) {}

  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}

  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override {
    std::string line;
    if (!candidate->ToString(&line)) return;
    auto text = candidate_init_text(CandidateInit{line, candidate->sdp_mid(), candidate->sdp_mline_index()});
    relay_->call([&](MediaCallbacks& c) {
      if (c.on_candidate) c.on_candidate(role_, text);
    });
  }

  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override {
    using S = webrtc::PeerConnectionInterface::PeerConnectionState;
    PeerState mapped = PeerState::connecting;
    switch (state) {
      case S::kConnected: mapped = PeerState::connected; break;
      case S::kFailed: mapped = PeerState::failed; break;
      case S::kClosed: mapped = PeerState::closed; break;
      // New, connecting and disconnected all count as connecting. The library can recover from a
      // disconnect by itself, so that is not reported as a failure.
      default: mapped = PeerState::connecting; break;
    }
    relay_->call([&](MediaCallbacks& c) {
      if (c.on_state) c.on_state(role_, mapped);
    });
  }

  void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override {
    auto receiver = transceiver->receiver();
    auto track = std::make_shared<WebrtcRemoteTrack>(receiver->track());
    // Remembered before the owner is told, so a close that follows the callback finds the track.
    // If the relay is already shut, the local pointer is the only strong reference and the track
    // ends on return.
    relay_->remember(track);
    auto ids = receiver->stream_ids();
    relay_->call([&](MediaCallbacks& c) {
      if (c.on_track) c.on_track(track, ids);
    });
  }

  void OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override {
    // This is the library's track id, the same one WebrtcRemoteTrack::track_id returns, so the
    // owner can match the removal to its track.
    auto id = receiver->track() ? receiver->track()->id() : std::string();
    relay_->call([&](MediaCallbacks& c) {
      if (c.on_track_removed) c.on_track_removed(id);
    });
  }

 private:
  PeerRole role_;
  std::shared_ptr<Relay> relay_;
};

class SdpObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  using Done = std::function<void(tl::expected<webrtc::SessionDescriptionInterface*, std::string>)>;
  explicit SdpObserver(Done done) : done_(std::move(done)) {}
  // The description arrives as a raw pointer that carries ownership; the callback has to take it
  // over.
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override { done_(desc); }
  void OnFailure(webrtc::RTCError error) override { done_(tl::unexpected(error_text(error))); }

 private:
  Done done_;
};

class LocalSetObserver : public webrtc::SetLocalDescriptionObserverInterface {
 public:
  explicit LocalSetObserver(std::function<void(webrtc::RTCError)> done) : done_(std::move(done)) {}
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { done_(std::move(error)); }

 private:
  std::function<void(webrtc::RTCError)> done_;
};

class RemoteSetObserver : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  explicit RemoteSetObserver(std::function<void(webrtc::RTCError)> done) : done_(std::move(done)) {}
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { done_(std::move(error)); }

 private:
  std::function<void(webrtc::RTCError)> done_;
};

// Gives null both for a text that cannot be read and for a candidate the library rejects.
std::unique_ptr<webrtc::IceCandidateInterface> parse_candidate(const std::string& init_text) {
  const auto init = read_candidate_init(init_text);
  if (!init) return nullptr;
  webrtc::SdpParseError error;
  return std::unique_ptr<webrtc::IceCandidateInterface>(
      webrtc::CreateIceCandidate(init->sdp_mid, init->sdp_mline_index, init->candidate, &error));
}

struct Peer {
  std::unique_ptr<PeerObserver> observer;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection;
  std::mutex mutex;
  // Turns true with the first remote description that is applied and stays so; later candidates
  // bypass the queue.
  bool remote_set = false;
  std::vector<std::string> early_candidates;
};

class WebrtcMediaEngine final : public MediaEngine {
 public:
  WebrtcMediaEngine() = default;
  ~WebrtcMediaEngine() override { close(); }

  // Builds the parts in the order they depend on each other. A failure returns early with the
  // engine half built; its destructor then runs `close`, which tests the parts for null before
  // using them.
  tl::expected<void, std::string> start(const std::vector<IceServer>& ice_servers, MediaCallbacks callbacks) {
    relay_ = std::make_shared<Relay>();
    relay_->callbacks = std::move(callbacks);
    network_ = rtc::Thread::CreateWithSocketServer();
    worker_ = rtc::Thread::Create();
    signaling_ = rtc::Thread::Create();
    network_->SetName("room-network", nullptr);
    worker_->SetName("room-worker", nullptr);
    signaling_->SetName("room-signaling", nullptr);
    if (!network_->Start() || !worker_->Start() || !signaling_->Start()) {
      return tl::unexpected(std::string("media threads did not start"));
    }
    // Handed to the factory as its audio device, so the library does not open a platform device of
    // its own.
    device_ = rtc::make_ref_counted<ClockDeviceModule>();
    // Opus is all we speak; it has to be named, the built-in lists of this build leave it out.
    factory_ = webrtc::CreatePeerConnectionFactory(
        network_.get(), worker_.get(), signaling_.get(), device_,
        webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus>(),
        webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus>(), nullptr, nullptr, nullptr, nullptr);
    if (!factory_) return tl::unexpected(std::string("media engine did not start"));
    webrtc::PeerConnectionFactoryInterface::Options options;
    // Loopback and every other adapter count: a server on this machine must be reachable too.
    options.network_ignore_mask = 0;
    factory_->SetOptions(options);

    webrtc::PeerConnectionInterface::RTCConfiguration config;
    config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
    config.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
    for (const auto& server : ice_servers) {
      webrtc::PeerConnectionInterface::IceServer s;
      s.urls = server.urls;
      s.username = server.username;
      s.password = server.credential;
      config.servers.push_back(std::move(s));
    }
    for (auto role : {PeerRole::publisher, PeerRole::subscriber}) {
      auto& peer = this->peer(role);
      // The connection keeps a plain pointer to its observer, so the observer is made first and,
      // in `close`, released after the connection.
      peer.observer = std::make_unique<PeerObserver>(role, relay_);
      auto made = factory_->CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(peer.observer.get()));
      if (!made.ok()) return tl::unexpected(fmt::format("peer connection: {}", error_text(made.error())));
      peer.connection = made.MoveValue();
    }
    return {};
  }

  // `done` is called directly from here for an unknown type, an unreadable description or a closed
  // engine, and otherwise by the library once the description has been applied or refused. Callers
  // must cope with both.
  void set_remote_description(PeerRole role, std::string type, std::string sdp,
                              std::function<void(tl::expected<void, std::string>)> done) override {
    auto parsed_type = webrtc::SdpTypeFromString(type);
    if (!parsed_type) {
      done(tl::unexpected(fmt::format("unknown description type {}", type)));
      return;
    }
    webrtc::SdpParseError error;
    auto desc = webrtc::CreateSessionDescription(*parsed_type, sdp, &error);
    if (!desc) {
      done(tl::unexpected(fmt::format("bad description: {}", error.description)));
      return;
    }
    auto& peer = this->peer(role);
    auto connection = peer.connection;
    if (!connection) return done(tl::unexpected(std::string("closed")));
    connection->SetRemoteDescription(
        std::move(desc), rtc::make_ref_counted<RemoteSetObserver>([this, role, done = std::move(done)](webrtc::RTCError e) {
          if (!e.ok()) return done(tl::unexpected(error_text(e)));
          // Candidates need a remote description to attach to, so the waiting ones go in now,
          // before `done` reports success. After a failure they stay queued.
          flush_candidates(role);
          done({});
        }));
  }

  void create_offer(PeerRole role, SdpDone done) override { create(role, true, std::move(done)); }
  void create_answer(PeerRole role, SdpDone done) override { create(role, false, std::move(done)); }

  void add_remote_candidate(PeerRole role, std::string candidate_init) override {
    auto& peer = this->peer(role);
    {
      std::lock_guard lock(peer.mutex);
      // Candidates can overtake the description they belong to. Until one has been applied they
      // wait here in order of arrival.
      if (!peer.remote_set) {
        peer.early_candidates.push_back(std::move(candidate_init));
        return;
      }
    }
    add_candidate_now(peer, candidate_init);
  }

  tl::expected<std::shared_ptr<AudioSource>, std::string> create_audio_source(const AudioSourceOptions& options,
                                                                             std::uint32_t sample_rate,
                                                                             std::uint32_t channels,
                                                                             std::uint32_t queue_ms) override {
    if (sample_rate != static_cast<std::uint32_t>(frame_rate) || channels != 1) {
      return tl::unexpected(fmt::format("unsupported source format: {} Hz, {} channels", sample_rate, channels));
    }
    auto state = std::make_shared<SourceState>();
    // A frame is 10 ms: 100 ms make 10 frames, and less than 10 ms still makes 1, so there is
    // always room for a frame.
    state->max_frames = std::max<std::size_t>(1, queue_ms / 10);
    if (options.echo_cancellation || options.noise_suppression || options.auto_gain_control) {
      webrtc::AudioProcessing::Config config;
      config.echo_canceller.enabled = options.echo_cancellation;
      config.noise_suppression.enabled = options.noise_suppression;
      config.gain_controller1.enabled = options.auto_gain_control;
      config.gain_controller1.mode = webrtc::AudioProcessing::Config::GainController1::kAdaptiveDigital;
      config.high_pass_filter.enabled = options.echo_cancellation || options.noise_suppression;
      state->processing = webrtc::AudioProcessingBuilder().Create();
      if (!state->processing) return tl::unexpected(std::string("audio processing did not start"));
      state->processing->ApplyConfig(config);
    }
    device_->add_source(state);
    return std::make_shared<WebrtcAudioSource>(std::move(state));
  }

  tl::expected<std::shared_ptr<LocalAudioTrack>, std::string> create_local_track(
      std::string name, std::shared_ptr<AudioSource> source, std::function<void(bool)> on_mute_change) override {
    // Also null for an empty `source`, which takes the same error path.
    auto* ours = dynamic_cast<WebrtcAudioSource*>(source.get());
    if (ours == nullptr) return tl::unexpected(std::string("the source was not made by this room"));
    // Counts from 1 within this engine: TR_local_1, then TR_local_2. The atomic keeps the ids
    // distinct when tracks are made on several threads.
    const auto id = fmt::format("TR_local_{}", ++track_counter_);
    auto track = factory_->CreateAudioTrack(id, ours->state()->push.get());
    if (!track) return tl::unexpected(std::string("the track could not be made"));
    auto made = std::make_shared<WebrtcLocalTrack>(std::move(name), std::move(track), std::move(on_mute_change));
    relay_->remember(made);
    return made;
  }

  std::string local_track_id(const LocalAudioTrack& track) const override {
    auto* ours = dynamic_cast<const WebrtcLocalTrack*>(&track);
    return ours != nullptr ? ours->id() : std::string();
  }

  tl::expected<void, std::string> add_local_track(const std::shared_ptr<LocalAudioTrack>& track) override {
    auto* ours = dynamic_cast<WebrtcLocalTrack*>(track.get());
    if (ours == nullptr) return tl::unexpected(std::string("the track was not made by this room"));
    auto connection = publisher_.connection;
    // Null once the track has been detached, so a track left over from a closed engine is refused
    // here instead of reaching the library.
    auto rtc_track = ours->track();
    if (!connection || !rtc_track) return tl::unexpected(std::string("closed"));
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    // Each track gets a stream of its own, named by the track id.
    init.stream_ids = {ours->id()};
    auto added = connection->AddTransceiver(rtc_track, init);
    if (!added.ok()) return tl::unexpected(error_text(added.error()));
    return {};
  }

  void close() override {
    // The first caller does the work; the destructor's call after an explicit close finds the flag
    // set and returns.
    if (closed_.exchange(true)) return;
    if (relay_) {
      // From here on the owner hears nothing, including the state changes that closing the
      // connections would raise.
      relay_->shut();
      // Done while the library's threads still run, since letting go of its tracks and sinks can
      // need them.
      relay_->detach_all();
    }
    for (auto* peer : {&publisher_, &subscriber_}) {
      if (peer->connection) peer->connection->Close();
    }
    publisher_.connection = nullptr;
    subscriber_.connection = nullptr;
    // Joins the clock after the connections have been closed and before the factory goes, so no
    // pull can reach a transport that is being destroyed.
    if (device_) device_->stop();
    factory_ = nullptr;
    publisher_.observer.reset();
    subscriber_.observer.reset();
    device_ = nullptr;
    // The threads stop last, because releasing the connections and the factory still runs work on
    // them.
    if (signaling_) signaling_->Stop();
    if (worker_) worker_->Stop();
    if (network_) network_->Stop();
  }

 private:
  Peer& peer(PeerRole role) { return role == PeerRole::publisher ? publisher_ : subscriber_; }

  // Makes an offer or an answer, applies it as the local description and only then gives its text
  // to `done`, so the text the caller receives is already in force on this side.
  void create(PeerRole role, bool offer, SdpDone done) {
    auto connection = peer(role).connection;
    if (!connection) return done(tl::unexpected(std::string("closed")));
    auto observer = rtc::make_ref_counted<SdpObserver>(
        [connection, done = std::move(done)](tl::expected<webrtc::SessionDescriptionInterface*, std::string> made) {
          if (!made) return done(tl::unexpected(made.error()));
          std::unique_ptr<webrtc::SessionDescriptionInterface> desc(*made);
          std::string sdp;
          // Written out first, as the description itself is moved into the call below.
          desc->ToString(&sdp);
          connection->SetLocalDescription(
              std::move(desc), rtc::make_ref_counted<LocalSetObserver>([sdp, done](webrtc::RTCError e) {
                if (!e.ok()) return done(tl::unexpected(error_text(e)));
                done(sdp);
              }));
        });
    webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
    if (offer) {
      connection->CreateOffer(observer.get(), options);
    } else {
      connection->CreateAnswer(observer.get(), options);
    }
  }

  void flush_candidates(PeerRole role) {
    auto& peer = this->peer(role);
    std::vector<std::string> early;
    {
      std::lock_guard lock(peer.mutex);
      // The flag and the list change under one lock, so a candidate arriving now is either in the
      // list taken here or added directly by its caller, and none is left behind.
      peer.remote_set = true;
      early.swap(peer.early_candidates);
    }
    for (const auto& text : early) add_candidate_now(peer, text);
  }

  static void add_candidate_now(Peer& peer, const std::string& text) {
    auto candidate = parse_candidate(text);
    if (!candidate || !peer.connection) return;  // a candidate we cannot read costs only that path
    peer.connection->AddIceCandidate(std::move(candidate), [](webrtc::RTCError) {});
  }

  std::shared_ptr<Relay> relay_;
  std::unique_ptr<rtc::Thread> network_;
  std::unique_ptr<rtc::Thread> worker_;
  std::unique_ptr<rtc::Thread> signaling_;
  rtc::scoped_refptr<ClockDeviceModule> device_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  Peer publisher_;
  Peer subscriber_;
  std::atomic<int> track_counter_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace

tl::expected<std::unique_ptr<MediaEngine>, std::string> make_media_engine(std::vector<IceServer> ice_servers,
                                                                          MediaCallbacks callbacks) {
  // The library's own log goes to standard error and names ICE credentials: keep it quiet.
  static std::once_flag quiet;
  // The log settings apply to the whole process, so setting them once is enough however many
  // engines are made.
  std::call_once(quiet, [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    rtc::LogMessage::SetLogToStderr(false);
  });
  auto engine = std::make_unique<WebrtcMediaEngine>();
  if (auto started = engine->start(ice_servers, std::move(callbacks)); !started) {
    return tl::unexpected(started.error());
  }
  return engine;
}

}  // namespace kelo::voice::room
