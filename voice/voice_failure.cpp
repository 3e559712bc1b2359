/*
 * Turns a failure record into its fixed English text and writes that text to standard error. The
 * writer calls the formatter, so the wording of each code lives in one switch, and the record's
 * number is used only by the codes whose sentence has a count or a wait.
 */
#include "voice/voice_failure.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace kelo::voice {

std::string voice_failure_line(const VoiceFailure& failure) {
  const std::string& detail = failure.detail;
  switch (failure.code) {
    case VoiceFailureCode::CaptureInitFailed: return fmt::format("voice capture init failed: {}", detail);
    case VoiceFailureCode::PlaybackInitFailed: return fmt::format("voice playback init failed: {}", detail);
    case VoiceFailureCode::DeviceNoAnswer:
      return fmt::format("voice: audio device \"{}\" gave no answer within {} ms", detail, failure.number);
    case VoiceFailureCode::DevicesStillHung:
      return fmt::format("voice: {} audio device open(s) still hung; opening anyway", failure.number);
    case VoiceFailureCode::ThreadNotStopped:
      return fmt::format("voice: audio thread did not stop within {} ms; left to end on its own", failure.number);
    case VoiceFailureCode::MicTestNoAudio:
      return fmt::format("voice: microphone test on \"{}\" gave no audio within {} ms", detail, failure.number);
    case VoiceFailureCode::CaptureStreamError: return fmt::format("voice capture error: {}", detail);
    case VoiceFailureCode::PlaybackStreamError: return fmt::format("voice playback error: {}", detail);
    case VoiceFailureCode::CaptureUnavailable:
      return fmt::format("voice capture unavailable (continuing listen-only): {}", detail);
    case VoiceFailureCode::PlaybackUnavailable: break;
  }
  // Reached only by PlaybackUnavailable, which breaks out of the switch. With no default case,
  // compilers can warn when a new code is left out.
  return fmt::format("voice playback unavailable: {}", detail);
}

void log_voice_failure(const VoiceFailure& failure) {
  // The line feed is joined on before writing, so text and line end go out in a single fputs call
  // and lines of different threads do not mix.
  const std::string line = voice_failure_line(failure) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace kelo::voice
