/*
 * Turns named commands with JSON arguments into coroutines that work on one shared voice state,
 * and answers each call with JSON text. voice_task reads the arguments and makes the task,
 * spawn_answer runs it, and reply_of turns its outcome into the reply. Commands may overlap, so
 * those that touch the current session look it up under its lock, while device switches also queue
 * on a lock of their own. Opening, closing and listing devices is handed to the blocking pool.
 * voice_command_module ties the services, the state and the table together for the program.
 */
#include "voice/voice_commands.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_reply.hpp"
#include "runtime/command_table.hpp"

#include "voice/mic_test.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo::voice {

namespace asio = boost::asio;
namespace args = command_args;

namespace {

// A command's answer: the JSON text of its value, or its rejection text.
using Answer = tl::expected<std::string, std::string>;
using AnswerTask = asio::awaitable<Answer>;

// Success without a value: the JSON word null as text, which reply_of passes on unchanged.
Answer null_answer() { return std::string("null"); }

// A success already holds JSON text and goes out as it is. An error is plain text and must be
// encoded first: no "mic" becomes "no \"mic\"", quotes included.
CommandReply reply_of(const Answer& answer) {
  if (answer) return CommandReply{true, *answer};
  return CommandReply{false, json::to_compact_text(nlohmann::json(answer.error()))};
}

// The lock is held only while the pointer is copied. The caller's copy keeps the session alive but
// not current: it may be ended or replaced at any later suspension, so callers that go on to
// change it must check `ended`. Null when there is no session.
asio::awaitable<std::shared_ptr<VoiceSession>> current_session(VoiceState& state) {
  auto locking = state.current_session->lock.lock();
  auto guard = co_await std::move(locking);
  co_return state.current_session->session;
}

// Takes its parameters by value, like the other tasks here: they live in the coroutine's frame, so
// services and state outlast each suspension even when the table that started the command is gone.
AnswerTask connect_command(VoiceCommands commands, ConnectRequest request) {
  auto running = run_voice_session(commands.services, commands.state, std::move(request));
  auto result = co_await std::move(running);
  if (!result) co_return Answer(tl::unexpect, std::move(result.error()));
  co_return null_answer();
}

AnswerTask disconnect_command(VoiceCommands commands) {
  auto& state = *commands.state;
  // Drawn before the slot is looked at, so that a connect in progress never stores its session
  // after this.
  ++state.session_generation;
  // Moving the pointer out under the lock leaves the slot null, and the slow stop runs after the
  // guard is gone. Commands waiting for the lock then find no session instead of waiting for the
  // stop, and a second disconnect has nothing to stop and answers null as well.
  std::shared_ptr<VoiceSession> session;
  {
    auto locking = state.current_session->lock.lock();
    auto guard = co_await std::move(locking);
    session = std::move(state.current_session->session);
  }
  if (session) {
    auto stopping = stop_voice_session(commands.services, std::move(session));
    co_await std::move(stopping);
  }
  co_return null_answer();
}

// Chooses which of the session's two flags a silence_command call stores; the other flag keeps its
// value.
enum class Silence { Mute, Deafen };

// Mute and deafen: the published track is muted exactly while either flag is set.
AnswerTask silence_command(VoiceCommands commands, Silence which, bool on) {
  auto& state = *commands.state;
  // Held to the end, so that two of these commands cannot interleave between storing a flag and
  // muting the track, which could leave the track at odds with the flags.
  auto locking = state.current_session->lock.lock();
  auto guard = co_await std::move(locking);
  const auto& session = state.current_session->session;
  // Without a session the setting is dropped, not remembered: a connect brings its own muted and
  // deafened values.
  if (!session) co_return null_answer();
  (which == Silence::Mute ? session->muted : session->deafened)->store(on);
  // Worked out from both flags after the store. If both are set and mute is then turned off, muted
  // is false but deafened still true, so the track stays muted until deafen is turned off too.
  const bool silenced = session->muted->load() || session->deafened->load();
  // There may be no published track; the flags are stored all the same.
  if (session->mic_track) {
    if (silenced) session->mic_track->mute();
    else session->mic_track->unmute();
  }
  // Only ever cleared here: lifting the silence does not by itself mean that the user is speaking.
  if (silenced) session->local_speaking.store(false);
  emit_voice_state(*commands.services, *session);
  co_return null_answer();
}

// Two locks for two things: the session's lock keeps the session in place, and the gains mutex
// guards the map that the playback device also holds. The mutex is taken after the last
// suspension, so it is never held across a co_await. The identity is not checked against the
// room's members, and a repeated call replaces the earlier gain. Without a session the volume is
// dropped.
AnswerTask set_volume_command(VoiceCommands commands, std::string identity, std::uint16_t pct) {
  auto& state = *commands.state;
  auto locking = state.current_session->lock.lock();
  auto guard = co_await std::move(locking);
  if (const auto& session = state.current_session->session) {
    std::lock_guard lock(session->gains->mutex);
    session->gains->gains[identity] = gain_from_percent(pct);
  }
  co_return null_answer();
}

AnswerTask list_devices_command(VoiceCommands commands) {
  auto& state = *commands.state;
  const auto& services = *commands.services;
  // A fresh cached list saves the enumeration. Otherwise the clock is read again when storing, so
  // the list's age counts from the end of the enumeration and not from the request. A failed
  // enumeration is not stored, and the next call tries again.
  if (auto cached = fresh_device_lists(state, services.now())) co_return device_lists_json(*cached);
  auto listing = services.pool->run<DeviceLists>("device enumeration", [](std::stop_token) { return device_list_task(); });
  auto lists = co_await std::move(listing);
  if (!lists) co_return Answer(tl::unexpect, fmt::format("device enumeration failed: {}", lists.error()));
  store_device_lists(state, services.now(), *lists);
  co_return device_lists_json(*lists);
}

enum class Direction { Input, Output };

using Opened = tl::expected<AudioThreadSlot, std::string>;

// Stops a device thread on the pool, so that waiting for it does not hold up the executor. The
// slot sits behind a shared pointer because the job's call operator is const and could not move
// from a slot captured by value.
asio::awaitable<void> stop_opened(async::BlockingPool& pool, AudioThreadSlot slot) {
  auto shared = std::make_shared<std::optional<AudioThreadSlot>>(std::move(slot));
  auto job = pool.run<bool>("voice stream release", [shared](std::stop_token) {
    if (*shared) stop_audio_thread(std::move(**shared));
    return true;
  });
  co_await std::move(job);
}

// A device switch: the old device of that direction is closed before the new one opens; a
// session stopped meanwhile gets no device (the two looks at `ended` cover a stop before and
// after the new device is put in place).
AnswerTask switch_command(VoiceCommands commands, Direction direction, std::string device_name) {
  auto& state = *commands.state;
  const auto& services = commands.services;
  // Held until the command ends, so switches of either direction run one after another and none
  // meets a slot that another has emptied but not yet refilled. It is separate from the session's
  // lock, which leaves mute, volume and disconnect free to run while a device opens.
  auto switching = state.switch_lock.lock();
  auto switch_guard = co_await std::move(switching);

  auto looking = current_session(state);
  std::shared_ptr<VoiceSession> session = co_await std::move(looking);
  if (!session) co_return null_answer();

  // A reference into the session, valid because the local `session` pointer keeps it alive to the
  // end.
  auto& slot = direction == Direction::Input ? session->capture_slot : session->playback_slot;
  // Taking the slot empties it, so a stop running at the same time cannot get hold of the same
  // thread. std::function needs a copyable callable, which is why the slot, and the sender below,
  // travel behind shared pointers.
  auto old = std::make_shared<std::optional<AudioThreadSlot>>(slot.take());

  std::function<Opened(std::stop_token)> job;
  if (direction == Direction::Input) {
    // A copy is taken and the original stays in the session for the next switch. The new device
    // thus feeds the same receiver as the old one.
    std::optional<ChunkSender> sender;
    {
      std::lock_guard lock(session->capture_sender.mutex);
      sender = session->capture_sender.value;
    }
    if (!sender) co_return null_answer();  // stopped: the old slot is released on the way out
    job = [services, old, device_name, muted = session->muted, deafened = session->deafened,
           sender = std::make_shared<ChunkSender>(std::move(*sender))](std::stop_token) {
      // Stop and open share one job, which fixes their order even when the old and the new device
      // are the same.
      if (*old) stop_audio_thread(std::move(**old));
      return services->open_input(device_name, muted, deafened, std::move(*sender));
    };
  } else {
    // The new device gets the session's own queues and gains, so volumes set earlier still hold
    // after the switch.
    job = [services, old, device_name, deafened = session->deafened, queues = session->queues,
           gains = session->gains](std::stop_token) {
      if (*old) stop_audio_thread(std::move(**old));
      return services->open_output(device_name, deafened, queues, gains);
    };
  }
  auto opening = services->pool->run<Opened>(
      direction == Direction::Input ? "capture switch" : "playback switch", std::move(job));
  auto result = co_await std::move(opening);
  // Two layers of failure: the outer one means the pool's job itself failed, the inner one that
  // the device did not open. In the second case the old device is already closed and the slot
  // stays empty until a later switch fills it.
  if (!result)
    co_return Answer(tl::unexpect, fmt::format("{} switch task failed: {}",
                                               direction == Direction::Input ? "capture" : "playback", result.error()));
  if (!*result) co_return Answer(tl::unexpect, std::move(result->error()));
  AudioThreadSlot opened = std::move(**result);

  // A stop that ran while the device was opening found the slot empty, so nobody else knows of
  // this thread and it must be closed here.
  if (session->ended.load()) {
    auto stopping = stop_opened(*services->pool, std::move(opened));
    co_await std::move(stopping);
    co_return null_answer();
  }
  {
    // Declared outside the locked block so that its destructor runs after the mutex is released.
    std::optional<AudioThreadSlot> displaced;
    {
      std::lock_guard lock(slot.mutex);
      displaced = std::exchange(slot.value, std::move(opened));
    }
    // `displaced`, if any, is released here: asked to stop and left to end.
  }
  // Catches a stop that came between the first look and the exchange and may have passed the slot
  // while it was empty. take() hands the thread to one side only: if the stop got it, this one
  // comes back empty.
  if (session->ended.load()) {
    if (auto again = slot.take()) {
      auto stopping = stop_opened(*services->pool, std::move(*again));
      co_await std::move(stopping);
    }
  }
  co_return null_answer();
}

AnswerTask mic_test_start_command(VoiceCommands commands, std::string device_name) {
  auto emit = commands.services->emit;
  // The sink holds its own copy of `emit`, since it may be called after this coroutine's frame is
  // gone. A level of 42 is sent as the text 42, which is valid JSON as it stands.
  MicLevelSink sink = [emit](int level) {
    if (emit) emit("voice-native-mic-level", std::to_string(level));
  };
  auto starting = mic_test_start(*commands.state, *commands.services->pool, std::move(device_name), std::move(sink),
                                 commands.mic_timings);
  auto started = co_await std::move(starting);
  if (!started) co_return Answer(tl::unexpect, std::move(started.error()));
  co_return null_answer();
}

AnswerTask mic_test_stop_command(VoiceCommands commands) {
  auto stopping = stop_mic_test(*commands.state, *commands.services->pool);
  co_await std::move(stopping);
  co_return null_answer();
}

}  // namespace

// The argument records, read in their order: the first key that fails decides the answer. The
// connect's record is the session's own request, so it is described beside the session's
// namespace, where the reader finds it.
static const json::Record<ConnectRequest>& describe(json::Tag<ConnectRequest>) {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid. The order of the entries shows in the answers: with both url and token unreadable, the
  // rejection is about url.
  static const json::Record<ConnectRequest> r{"ConnectArgs",
                                              json::UnknownKeys::Ignore,
                                              {
                                                  args::required("url", &ConnectRequest::url),
                                                  args::required("token", &ConnectRequest::token),
                                                  args::required("muted", &ConnectRequest::muted),
                                                  args::required("deafened", &ConnectRequest::deafened),
                                                  args::required("inputDevice", &ConnectRequest::input_device),
                                                  args::required("outputDevice", &ConnectRequest::output_device),
                                                  args::required("volumes", &ConnectRequest::volumes),
                                              }};
  return r;
}

namespace {

struct MuteArgs {
  bool muted = false;
};
const json::Record<MuteArgs>& describe(json::Tag<MuteArgs>) {
  static const json::Record<MuteArgs> r{"MuteArgs", json::UnknownKeys::Ignore, {args::required("muted", &MuteArgs::muted)}};
  return r;
}

struct DeafenArgs {
  bool deafened = false;
};
const json::Record<DeafenArgs>& describe(json::Tag<DeafenArgs>) {
  static const json::Record<DeafenArgs> r{"DeafenArgs", json::UnknownKeys::Ignore,
                                          {args::required("deafened", &DeafenArgs::deafened)}};
  return r;
}

struct VolumeArgs {
  std::string identity;
  // Any value that fits 16 bits gets through, also above 100; gain_from_percent decides what it
  // means.
  std::uint16_t pct = 0;
};
const json::Record<VolumeArgs>& describe(json::Tag<VolumeArgs>) {
  static const json::Record<VolumeArgs> r{
      "VolumeArgs",
      json::UnknownKeys::Ignore,
      {args::required("identity", &VolumeArgs::identity), args::required("pct", &VolumeArgs::pct)}};
  return r;
}

// Shared by both device switches and the start of the microphone test.
struct DeviceArgs {
  std::string device_name;
};
const json::Record<DeviceArgs>& describe(json::Tag<DeviceArgs>) {
  static const json::Record<DeviceArgs> r{"DeviceArgs", json::UnknownKeys::Ignore,
                                          {args::required("deviceName", &DeviceArgs::device_name)}};
  return r;
}

// Runs `task` on a strand of the voice runtime and resolves the call with its answer.
void spawn_answer(const VoiceCommands& commands, AnswerTask task, std::function<void(CommandReply)> resolve) {
  // Each call gets a strand of its own: the steps of one command never run at the same time, but
  // two commands can, which is why the state needs its locks.
  asio::co_spawn(asio::make_strand(commands.services->executor), std::move(task),
                 [resolve = std::move(resolve)](std::exception_ptr failure, Answer answer) {
                   // A task that threw has no usable answer, so the exception becomes the
                   // rejection: its what() text, or a fixed text when it is not a std::exception.
                   // The return afterwards keeps the call from being resolved twice.
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       resolve(CommandReply{false, json::to_compact_text(nlohmann::json(std::string(e.what())))});
                     } catch (...) {
                       resolve(CommandReply{false, json::to_compact_text(nlohmann::json("the command ended abnormally"))});
                     }
                     return;
                   }
                   resolve(reply_of(answer));
                 });
}

// A voice command: its arguments are read first, then `handler(commands, args)` runs as a task.
template <class Args, class F>
Command voice_task(const VoiceCommands& commands, std::string_view name, F handler) {
  // The lambda owns copies of `commands` and `handler`, but `name` is only a view, so it must
  // point to text that outlives the table, such as a string literal.
  return {name, [commands, name, handler](const CommandContext&, const nlohmann::json& a,
                                          std::function<void(CommandReply)> resolve) {
            auto read = args::read<Args>(a, name);
            if (!read) return resolve(CommandReply{false, json::to_compact_text(nlohmann::json(read.error()))});
            // Calling the handler only creates the coroutine; its body starts once it is spawned.
            // The arguments are moved into its frame, so nothing refers to the caller's JSON by
            // then.
            spawn_answer(commands, handler(commands, std::move(*read)), std::move(resolve));
          }};
}

}  // namespace

// Each entry holds its own copy of `commands`, and the copies share one state, so a mute acts on
// the session that connect stored.
CommandTable voice_command_table(const VoiceCommands& commands) {
  return {
      // Answered at once: the native voice path is always offered, whatever the devices.
      Command{"voice_native_supported",
              [](const CommandContext&, const nlohmann::json&, std::function<void(CommandReply)> resolve) {
                resolve(CommandReply{true, "true"});
              }},
      voice_task<ConnectRequest>(commands, "voice_native_connect",
                                 [](VoiceCommands c, ConnectRequest a) { return connect_command(std::move(c), std::move(a)); }),
      voice_task<NoArgs>(commands, "voice_native_disconnect",
                         [](VoiceCommands c, NoArgs) { return disconnect_command(std::move(c)); }),
      voice_task<MuteArgs>(commands, "voice_native_set_mute",
                           [](VoiceCommands c, MuteArgs a) { return silence_command(std::move(c), Silence::Mute, a.muted); }),
      voice_task<DeafenArgs>(commands, "voice_native_set_deafen", [](VoiceCommands c, DeafenArgs a) {
        return silence_command(std::move(c), Silence::Deafen, a.deafened);
      }),
      voice_task<VolumeArgs>(commands, "voice_native_set_volume", [](VoiceCommands c, VolumeArgs a) {
        return set_volume_command(std::move(c), std::move(a.identity), a.pct);
      }),
      voice_task<DeviceArgs>(commands, "voice_native_set_input_device", [](VoiceCommands c, DeviceArgs a) {
        return switch_command(std::move(c), Direction::Input, std::move(a.device_name));
      }),
      voice_task<DeviceArgs>(commands, "voice_native_set_output_device", [](VoiceCommands c, DeviceArgs a) {
        return switch_command(std::move(c), Direction::Output, std::move(a.device_name));
      }),
      voice_task<NoArgs>(commands, "voice_native_list_devices",
                         [](VoiceCommands c, NoArgs) { return list_devices_command(std::move(c)); }),
      voice_task<DeviceArgs>(commands, "voice_native_mic_test_start", [](VoiceCommands c, DeviceArgs a) {
        return mic_test_start_command(std::move(c), std::move(a.device_name));
      }),
      voice_task<NoArgs>(commands, "voice_native_mic_test_stop",
                         [](VoiceCommands c, NoArgs) { return mic_test_stop_command(std::move(c)); }),
  };
}

// True means that the name was found, not that the command succeeded; its outcome arrives through
// `resolve`. For an unknown name `resolve` is left in the call, so the caller can still answer it.
// The table is gone when this returns, while the task may still be running on its own copy of
// `commands`.
bool invoke_voice_command(const VoiceCommands& commands, CommandCall& call) {
  const CommandTable table = voice_command_table(commands);
  const Command* command = find_command(table, call.name);
  if (!command) return false;
  command->run(CommandContext{}, call.args, std::move(call.resolve));
  return true;
}

CommandModuleFactory voice_command_module(room::RoomConnector connect, std::string voice_host) {
  // The lambda copies `connect` and `voice_host` instead of moving them out, so the factory can be
  // called again. Each call makes a separate VoiceState.
  return [connect = std::move(connect), voice_host = std::move(voice_host)](const ModuleServices& program) {
    VoiceServices services;
    services.executor = program.executor;
    services.pool = program.pool;
    services.connect = connect;
    services.emit = program.emit;
    services.voice_host = voice_host;
    VoiceCommands commands{with_default_devices(std::move(services)), std::make_shared<VoiceState>(), {}};
    CommandModule module;
    module.commands = voice_command_table(commands);
    // Captures `commands` by value, so that the exit step stops the same state the table works on,
    // even if the table is destroyed first.
    module.at_exit = [commands] { stop_voice_on_exit(commands.services, commands.state); };
    return module;
  };
}

}  // namespace kelo::voice
