// One connection to a voice room: connecting and publishing the microphone, the devices, the
// tasks that carry audio both ways and follow the room, and every way a session ends (the user
// leaves, another connect, the room drops, the program exits).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "runtime/blocking_pool.hpp"
#include "voice/audio_threads.hpp"
#include "voice/room_client.hpp"
#include "voice/voice_state.hpp"

namespace kelo::voice {

// What the voice chat is given by the program, for its whole life.
struct VoiceServices {
  // The shared runtime; every voice task runs on a strand of it.
  boost::asio::any_io_executor executor;
  std::shared_ptr<async::BlockingPool> pool;
  room::RoomConnector connect;
  // Sends an event (name, JSON payload text) to the main window. Failures are dropped.
  std::function<void(std::string event, std::string payload)> emit;
  // The community's voice server: the only host a room address may name (besides loopback).
  std::string voice_host;
  OpenTimings open_timings;
  // The device opens (blocking); the audio engine's by default.
  std::function<tl::expected<AudioThreadSlot, std::string>(const std::string& device, SharedFlag muted,
                                                           SharedFlag deafened, ChunkSender chunks)>
      open_input;
  std::function<tl::expected<AudioThreadSlot, std::string>(const std::string& device, SharedFlag deafened,
                                                           std::shared_ptr<SharedQueues> queues,
                                                           std::shared_ptr<SharedGains> gains)>
      open_output;
  // How long the exit may spend on leaving the room.
  std::chrono::milliseconds exit_limit{800};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};
using VoiceServicesRef = std::shared_ptr<const VoiceServices>;

// The arguments of a connect, as the page gives them.
struct ConnectRequest {
  std::string url;
  std::string token;
  bool muted = false;
  bool deafened = false;
  std::string input_device;
  std::string output_device;
  std::map<std::string, std::uint16_t> volumes;
};

// The services with the audio engine's device opens filled in where none are given.
std::shared_ptr<VoiceServices> with_default_devices(VoiceServices services);

// Starts `task` on a strand of `executor`. The handle aborts it at its next suspension point.
TaskHandle spawn_voice_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);

// Connects a new session, after stopping the microphone test and the running session. Success
// also when a later connect, a disconnect or the exit overtook this one (nothing is left then).
// Fails with "livekit connect: {}" or "publish mic: {}".
boost::asio::awaitable<tl::expected<void, std::string>> run_voice_session(VoiceServicesRef services,
                                                                          std::shared_ptr<VoiceState> state,
                                                                          ConnectRequest request);

// The full stop: audio threads joined, tasks aborted, room left.
boost::asio::awaitable<void> stop_voice_session(VoiceServicesRef services, std::shared_ptr<VoiceSession> session);

// The exit: overtakes a connect in progress, lets the microphone test go, and leaves the room
// without joining audio threads. Blocks the caller for at most `exit_limit`.
void stop_voice_on_exit(VoiceServicesRef services, std::shared_ptr<VoiceState> state);

// Sends the member list of the session ("members").
void emit_voice_state(const VoiceServices& services, VoiceSession& session);

// Follows the room's events until the stream ends, the session ends or the room drops.
boost::asio::awaitable<void> room_event_loop(VoiceServicesRef services, std::shared_ptr<SessionSlot> slot,
                                             std::shared_ptr<room::RoomEvents> events,
                                             std::shared_ptr<VoiceSession> session);

// Feeds one remote track's audio into its queue. The queue is made when the track is
// subscribed; once the event loop has removed it, a late frame ends the task instead of making
// it again. `stopped` is set when the task is aborted.
boost::asio::awaitable<void> remote_audio_task(std::string key, std::shared_ptr<room::RemoteAudioTrack> track,
                                               std::shared_ptr<VoiceSession> session,
                                               std::shared_ptr<std::atomic<bool>> stopped);

// Carries the microphone's chunks into the room's source and keeps the local speaking flag.
boost::asio::awaitable<void> capture_task(VoiceServicesRef services, ChunkReceiver chunks,
                                          std::shared_ptr<VoiceSession> session,
                                          std::shared_ptr<room::AudioSource> source);

// Stops the two audio threads in turn and waits for each to end. Blocking.
void release_voice_streams(std::optional<AudioThreadSlot> capture, std::optional<AudioThreadSlot> playback);

}  // namespace kelo::voice
