// The page's voice commands: connect, disconnect, mute, deafen, a member's volume, the device
// lists, the device switches and the microphone test. They act on the one `VoiceState` of the
// program and answer null (the device lists: their object) or reject with a plain text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "runtime/commands.hpp"
#include "voice/mic_test.hpp"
#include "voice/room_client.hpp"
#include "voice/voice_session.hpp"
#include "voice/voice_state.hpp"

namespace kelo::voice {

struct VoiceCommands {
  VoiceServicesRef services;
  std::shared_ptr<VoiceState> state = std::make_shared<VoiceState>();
  MicTestTimings mic_timings;
};

// The voice commands acting on `commands`, `voice_native_supported` among them.
CommandTable voice_command_table(const VoiceCommands& commands);

// Takes the call when it is a voice command: its arguments are read first (a missing or
// ill-typed one rejects it with the reader's text and nothing runs), then it runs as a task on
// the voice runtime and resolves the call once.
bool invoke_voice_command(const VoiceCommands& commands, CommandCall& call);

// The voice chat as a group of commands of the program, made at setup with the program's
// runtime and window; its exit leaves the room within the exit bound.
CommandModuleFactory voice_command_module(room::RoomConnector connect, std::string voice_host);

}  // namespace kelo::voice
