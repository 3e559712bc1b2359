// An in-process stand-in for the media-room client, and fake audio devices, for the voice
// session's tests: the test decides when a connect or a publish answers, pushes the room's
// events and the remote audio itself, and sees what the session did to the room.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "runtime/async.hpp"
#include "voice/room_client.hpp"
#include "voice/voice_session.hpp"

namespace kelo::testing {

namespace room = voice::room;
using namespace std::chrono_literals;

// Polls `ready` until it holds or about 5 s pass.
template <class F>
bool eventually(F ready, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return ready();
}

// A wait the test opens once; honours cancellation.
struct Gate {
  async::Notifier notifier;
  std::atomic<bool> open_flag = false;
  void open() {
    open_flag = true;
    notifier.notify();
  }
  boost::asio::awaitable<void> pass() {
    while (!open_flag.load()) {
      auto waiting = notifier.wait();
      co_await std::move(waiting);
    }
    notifier.notify();  // let the next waiter through too
  }
};

struct FakeSource : room::AudioSource {
  std::mutex mutex;
  std::vector<room::AudioFrame> frames;
  boost::asio::awaitable<tl::expected<void, std::string>> capture_frame(room::AudioFrame frame) override {
    std::lock_guard lock(mutex);
    frames.push_back(std::move(frame));
    co_return tl::expected<void, std::string>{};
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

struct FakeTrack : room::LocalAudioTrack {
  std::atomic<bool> is_muted = false;
  std::string name() const override { return "microphone"; }
  void mute() override { is_muted = true; }
  void unmute() override { is_muted = false; }
  bool muted() const override { return is_muted.load(); }
};

struct FakeStream : room::RemoteAudioStream {
  room::EventQueue<room::AudioFrame> frames;
  std::atomic<bool> closed = false;
  boost::asio::awaitable<std::optional<room::AudioFrame>> next() override {
    auto waiting = frames.next();
    co_return co_await std::move(waiting);
  }
  void close() override {
    closed = true;
    frames.close();
  }
  void push(std::size_t samples, std::int16_t value = 100) {
    frames.push(room::AudioFrame{std::vector<std::int16_t>(samples, value), 48000, 1});
  }
};

struct FakeRemoteTrack : room::RemoteAudioTrack {
  std::string track_sid;
  std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
  explicit FakeRemoteTrack(std::string sid) : track_sid(std::move(sid)) {}
  std::string sid() const override { return track_sid; }
  tl::expected<std::shared_ptr<room::RemoteAudioStream>, std::string> open_stream(std::uint32_t,
                                                                                  std::uint32_t) override {
    return stream;
  }
};

inline room::Participant participant(std::string identity, std::string name,
                                     std::vector<room::TrackPublication> tracks = {}) {
  return room::Participant{"PA_" + identity, std::move(identity), std::move(name), std::move(tracks)};
}

inline room::TrackPublication audio_track(std::string sid, bool muted = false) {
  return room::TrackPublication{std::move(sid), "microphone", room::TrackKind::audio, room::TrackSource::microphone,
                                muted};
}

struct FakeRoom : room::Room {
  std::shared_ptr<room::RoomEvents> events = std::make_shared<room::RoomEvents>();
  room::Participant local = participant("me", "Me");
  mutable std::mutex mutex;
  std::vector<room::Participant> remotes;
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<FakeTrack> track = std::make_shared<FakeTrack>();
  std::optional<std::string> publish_error;
  std::shared_ptr<Gate> publish_gate;        // when set, a publish waits for it
  std::atomic<bool> published_muted = false;
  std::atomic<int> publish_started = 0;
  std::atomic<int> publishes = 0;
  std::atomic<int> closes = 0;
  std::chrono::milliseconds close_takes{0};  // a room that is slow to let go
  std::function<void()> listing;             // when set, runs as the members are read (set it first)

  room::Participant local_participant() const override { return local; }
  std::vector<room::Participant> remote_participants() const override {
    if (listing) listing();
    std::lock_guard lock(mutex);
    return remotes;
  }
  void set_remotes(std::vector<room::Participant> list) {
    std::lock_guard lock(mutex);
    remotes = std::move(list);
  }
  tl::expected<std::shared_ptr<room::AudioSource>, std::string> create_audio_source(const room::AudioSourceOptions&,
                                                                                   std::uint32_t, std::uint32_t,
                                                                                   std::uint32_t) override {
    return source;
  }
  tl::expected<std::shared_ptr<room::LocalAudioTrack>, std::string> create_local_audio_track(
      std::string, std::shared_ptr<room::AudioSource>) override {
    return track;
  }
  boost::asio::awaitable<tl::expected<void, std::string>> publish_track(std::shared_ptr<room::LocalAudioTrack> t,
                                                                       room::TrackSource) override {
    published_muted = t->muted();
    ++publish_started;
    if (publish_gate) {
      auto passing = publish_gate->pass();
      co_await std::move(passing);
    }
    ++publishes;
    if (publish_error) co_return tl::unexpected(*publish_error);
    co_return tl::expected<void, std::string>{};
  }
  boost::asio::awaitable<void> close() override {
    ++closes;
    if (close_takes.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, close_takes);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    events->push(room::Disconnected{"left"});
    events->close();
  }
};

// Hands out the rooms the test prepared, one per connect, in order.
struct FakeConnector {
  std::mutex mutex;
  std::vector<std::shared_ptr<FakeRoom>> rooms;
  std::vector<std::string> urls;
  std::vector<std::string> tokens;
  std::shared_ptr<Gate> gate;  // when set, a connect waits for it
  std::optional<std::string> error;
  std::atomic<int> calls = 0;

  std::shared_ptr<FakeRoom> add_room() {
    std::lock_guard lock(mutex);
    rooms.push_back(std::make_shared<FakeRoom>());
    return rooms.back();
  }

  room::RoomConnector connector() {
    return [this](std::string url, std::string token,
                  room::RoomOptions) -> boost::asio::awaitable<tl::expected<room::Connection, std::string>> {
      std::shared_ptr<FakeRoom> r;
      {
        std::lock_guard lock(mutex);
        urls.push_back(url);
        tokens.push_back(token);
        const auto n = static_cast<std::size_t>(calls++);
        if (n < rooms.size()) r = rooms[n];
      }
      if (gate) {
        auto passing = gate->pass();
        co_await std::move(passing);
      }
      if (error) co_return tl::unexpected(*error);
      if (!r) co_return tl::unexpected(std::string("no room prepared"));
      co_return room::Connection{r, r->events};
    };
  }
};

// Devices that open at once (or after the test lets them), each a parked thread that ends when
// it is asked to stop. The test keeps the chunk senders, so it can speak into a session.
struct FakeDevices {
  std::mutex mutex;
  std::vector<voice::ChunkSender> senders;
  std::vector<std::string> inputs_opened;
  std::vector<std::string> outputs_opened;
  // Device threads still running; shared with the threads, which may outlive the test's objects.
  std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
  std::optional<std::string> input_error;
  std::optional<std::string> output_error;
  // When set, opens wait until the test opens it (on the blocking pool, as a real open would).
  std::shared_ptr<std::atomic<bool>> hold_opens;
  std::atomic<int> opens_waiting = 0;

  voice::AudioThreadSlot start_thread() {
    auto control = std::make_shared<voice::AudioThreadControl>();
    ++*running;
    std::thread thread = voice::spawn_audio_thread(control, [running = running, control] {
      voice::park_audio_thread(*control);
      --*running;
    });
    return voice::AudioThreadSlot(control, std::move(thread));
  }

  void wait_if_held() {
    if (!hold_opens) return;
    ++opens_waiting;
    while (!hold_opens->load()) std::this_thread::sleep_for(2ms);
    --opens_waiting;
  }

  void install(voice::VoiceServices& services) {
    services.open_input = [this](const std::string& device, voice::SharedFlag, voice::SharedFlag,
                                 voice::ChunkSender chunks) -> tl::expected<voice::AudioThreadSlot, std::string> {
      wait_if_held();
      std::lock_guard lock(mutex);
      inputs_opened.push_back(device);
      if (input_error) return tl::unexpected(*input_error);
      senders.push_back(std::move(chunks));
      return start_thread();
    };
    services.open_output = [this](const std::string& device, voice::SharedFlag, std::shared_ptr<voice::SharedQueues>,
                                  std::shared_ptr<voice::SharedGains>) -> tl::expected<voice::AudioThreadSlot, std::string> {
      wait_if_held();
      std::lock_guard lock(mutex);
      outputs_opened.push_back(device);
      if (output_error) return tl::unexpected(*output_error);
      return start_thread();
    };
  }

  // Offers a chunk through the newest capture device's sender.
  bool speak(std::vector<std::int16_t> chunk) {
    std::lock_guard lock(mutex);
    if (senders.empty()) return false;
    return senders.back().try_send(std::move(chunk));
  }
  // The devices' own copies go, as when their streams end.
  void drop_senders() {
    std::lock_guard lock(mutex);
    senders.clear();
  }
};

// The events the session sent to the window, in order. The session's threads add to `seen`
// while the test reads it: every read takes the lock (`size`, `of_kind`, or the lock itself).
struct EmittedEvents {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> seen;

  std::size_t size() {
    std::lock_guard lock(mutex);
    return seen.size();
  }

  std::function<void(std::string, std::string)> sink() {
    return [this](std::string event, std::string payload) {
      std::lock_guard lock(mutex);
      seen.emplace_back(std::move(event), nlohmann::json::parse(payload));
    };
  }
  std::vector<nlohmann::json> of_kind(std::string_view kind) {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> out;
    for (const auto& [event, payload] : seen)
      if (event == "voice-native-event" && payload.value("kind", "") == kind) out.push_back(payload);
    return out;
  }
  std::size_t count(std::string_view kind) { return of_kind(kind).size(); }
  nlohmann::json last_members() {
    auto all = of_kind("members");
    return all.empty() ? nlohmann::json() : all.back()["members"];
  }
};

}  // namespace kelo::testing
