// The problems of the voice chat's devices and streams: each a code with its detail, turned into
// its line only where it is written. They go to the standard error stream, one line each, not to
// launcher.log.
#pragma once

#include <cstdint>
#include <string>

namespace kelo::voice {

enum class VoiceFailureCode : std::uint8_t {
  CaptureInitFailed,    // the input stream could not be brought up: `detail` says why
  PlaybackInitFailed,   // the output stream could not be brought up: `detail` says why
  DeviceNoAnswer,       // the device `detail` did not answer its open within `number` ms
  DevicesStillHung,     // `number` earlier opens are still hung when a new one starts
  ThreadNotStopped,     // an audio thread did not stop within `number` ms and is left to end
  MicTestNoAudio,       // the microphone test on the device `detail` had no audio within `number` ms
  CaptureStreamError,   // the running input stream reported `detail`
  PlaybackStreamError,  // the running output stream reported `detail`
  CaptureUnavailable,   // a session goes on without the microphone: `detail` is the open's error
  PlaybackUnavailable,  // a session goes on without playback: `detail` is the open's error
};

struct VoiceFailure {
  VoiceFailureCode code = VoiceFailureCode::CaptureInitFailed;
  std::string detail;
  std::uint64_t number = 0;  // a wait in ms, or DevicesStillHung's count of opens

  friend bool operator==(const VoiceFailure&, const VoiceFailure&) = default;
};

// The failure's line, without the line feed.
std::string voice_failure_line(const VoiceFailure& failure);

// Writes the failure's line and a line feed to the standard error stream in one call. Safe from
// any thread, the audio threads' callbacks included.
void log_voice_failure(const VoiceFailure& failure);

}  // namespace kelo::voice
