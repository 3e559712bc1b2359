#include "voice/voice_commands.hpp"

#include <array>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_reply.hpp"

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

constexpr std::array<std::string_view, 10> kVoiceCommands = {
    "voice_native_connect",          "voice_native_disconnect",        "voice_native_set_mute",
    "voice_native_set_deafen",       "voice_native_set_volume",        "voice_native_set_input_device",
    "voice_native_set_output_device", "voice_native_list_devices",     "voice_native_mic_test_start",
    "voice_native_mic_test_stop",
};

Answer null_answer() { return std::string("null"); }

CommandReply reply_of(const Answer& answer) {
  if (answer) return CommandReply{true, *answer};
  return CommandReply{false, json::to_compact_text(nlohmann::json(answer.error()))};
}

// The member volumes of a connect: an object of identity to percentage; anything else rejects
// the whole call.
args::Read<std::map<std::string, std::uint16_t>> volumes_from_command_arg(const nlohmann::json& a,
                                                                         std::string_view command) {
  constexpr std::string_view key = "volumes";
  auto v = args::value(a, command, key);
  if (!v) return tl::unexpected(std::move(v.error()));
  if (!(*v)->is_object())
    return tl::unexpected(args::invalid_args(key, command, args::type_mismatch(**v, "a map")));
  std::map<std::string, std::uint16_t> volumes;
  for (const auto& [identity, pct] : (*v)->items()) {
    auto percent = args::percentage_of(pct, command, key);
    if (!percent) return tl::unexpected(std::move(percent.error()));
    volumes[identity] = *percent;
  }
  return volumes;
}

args::Read<std::uint16_t> percentage(const nlohmann::json& a, std::string_view command, std::string_view key) {
  auto v = args::value(a, command, key);
  if (!v) return tl::unexpected(std::move(v.error()));
  return args::percentage_of(**v, command, key);
}

asio::awaitable<std::shared_ptr<VoiceSession>> current_session(VoiceState& state) {
  auto locking = state.current_session->lock.lock();
  auto guard = co_await std::move(locking);
  co_return state.current_session->session;
}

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

enum class Silence { Mute, Deafen };

// Mute and deafen: the published track is muted exactly while either flag is set.
AnswerTask silence_command(VoiceCommands commands, Silence which, bool on) {
  auto& state = *commands.state;
  auto locking = state.current_session->lock.lock();
  auto guard = co_await std::move(locking);
  const auto& session = state.current_session->session;
  if (!session) co_return null_answer();
  (which == Silence::Mute ? session->muted : session->deafened)->store(on);
  const bool silenced = session->muted->load() || session->deafened->load();
  if (session->mic_track) {
    if (silenced) session->mic_track->mute();
    else session->mic_track->unmute();
  }
  if (silenced) session->local_speaking.store(false);
  emit_voice_state(*commands.services, *session);
  co_return null_answer();
}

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
  if (auto cached = fresh_device_lists(state, services.now())) co_return device_lists_json(*cached);
  auto listing = services.pool->run<DeviceLists>("device enumeration", [](std::stop_token) { return device_list_task(); });
  auto lists = co_await std::move(listing);
  if (!lists) co_return Answer(tl::unexpect, fmt::format("device enumeration failed: {}", lists.error()));
  store_device_lists(state, services.now(), *lists);
  co_return device_lists_json(*lists);
}

enum class Direction { Input, Output };

using Opened = tl::expected<AudioThreadSlot, std::string>;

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
  auto switching = state.switch_lock.lock();
  auto switch_guard = co_await std::move(switching);

  auto looking = current_session(state);
  std::shared_ptr<VoiceSession> session = co_await std::move(looking);
  if (!session) co_return null_answer();

  auto& slot = direction == Direction::Input ? session->capture_slot : session->playback_slot;
  auto old = std::make_shared<std::optional<AudioThreadSlot>>(slot.take());

  std::function<Opened(std::stop_token)> job;
  if (direction == Direction::Input) {
    std::optional<ChunkSender> sender;
    {
      std::lock_guard lock(session->capture_sender.mutex);
      sender = session->capture_sender.value;
    }
    if (!sender) co_return null_answer();  // stopped: the old slot is released on the way out
    job = [services, old, device_name, muted = session->muted, deafened = session->deafened,
           sender = std::make_shared<ChunkSender>(std::move(*sender))](std::stop_token) {
      if (*old) stop_audio_thread(std::move(**old));
      return services->open_input(device_name, muted, deafened, std::move(*sender));
    };
  } else {
    job = [services, old, device_name, deafened = session->deafened, queues = session->queues,
           gains = session->gains](std::stop_token) {
      if (*old) stop_audio_thread(std::move(**old));
      return services->open_output(device_name, deafened, queues, gains);
    };
  }
  auto opening = services->pool->run<Opened>(
      direction == Direction::Input ? "capture switch" : "playback switch", std::move(job));
  auto result = co_await std::move(opening);
  if (!result)
    co_return Answer(tl::unexpect, fmt::format("{} switch task failed: {}",
                                               direction == Direction::Input ? "capture" : "playback", result.error()));
  if (!*result) co_return Answer(tl::unexpect, std::move(result->error()));
  AudioThreadSlot opened = std::move(**result);

  if (session->ended.load()) {
    auto stopping = stop_opened(*services->pool, std::move(opened));
    co_await std::move(stopping);
    co_return null_answer();
  }
  {
    std::optional<AudioThreadSlot> displaced;
    {
      std::lock_guard lock(slot.mutex);
      displaced = std::exchange(slot.value, std::move(opened));
    }
    // `displaced`, if any, is released here: asked to stop and left to end.
  }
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

// Reads the arguments of `name` in their order and builds its task; the reader's text when one
// fails.
tl::expected<AnswerTask, std::string> task_for(const VoiceCommands& c, const std::string& name,
                                               const nlohmann::json& a) {
  const std::string_view n = name;
  auto fail = [](std::string text) -> tl::expected<AnswerTask, std::string> { return tl::unexpected(std::move(text)); };
  if (n == "voice_native_connect") {
    ConnectRequest r;
    auto url = args::text(a, n, "url");
    if (!url) return fail(url.error());
    auto token = args::text(a, n, "token");
    if (!token) return fail(token.error());
    auto muted = args::boolean(a, n, "muted");
    if (!muted) return fail(muted.error());
    auto deafened = args::boolean(a, n, "deafened");
    if (!deafened) return fail(deafened.error());
    auto input = args::text(a, n, "inputDevice");
    if (!input) return fail(input.error());
    auto output = args::text(a, n, "outputDevice");
    if (!output) return fail(output.error());
    auto volumes = volumes_from_command_arg(a, n);
    if (!volumes) return fail(volumes.error());
    r.url = std::move(*url);
    r.token = std::move(*token);
    r.muted = *muted;
    r.deafened = *deafened;
    r.input_device = std::move(*input);
    r.output_device = std::move(*output);
    r.volumes = std::move(*volumes);
    return connect_command(c, std::move(r));
  }
  if (n == "voice_native_disconnect") return disconnect_command(c);
  if (n == "voice_native_set_mute" || n == "voice_native_set_deafen") {
    const bool mute = n == "voice_native_set_mute";
    auto on = args::boolean(a, n, mute ? "muted" : "deafened");
    if (!on) return fail(on.error());
    return silence_command(c, mute ? Silence::Mute : Silence::Deafen, *on);
  }
  if (n == "voice_native_set_volume") {
    auto identity = args::text(a, n, "identity");
    if (!identity) return fail(identity.error());
    auto pct = percentage(a, n, "pct");
    if (!pct) return fail(pct.error());
    return set_volume_command(c, std::move(*identity), *pct);
  }
  if (n == "voice_native_list_devices") return list_devices_command(c);
  if (n == "voice_native_set_input_device" || n == "voice_native_set_output_device" ||
      n == "voice_native_mic_test_start") {
    auto device = args::text(a, n, "deviceName");
    if (!device) return fail(device.error());
    if (n == "voice_native_mic_test_start") return mic_test_start_command(c, std::move(*device));
    return switch_command(c, n == "voice_native_set_input_device" ? Direction::Input : Direction::Output,
                          std::move(*device));
  }
  if (n == "voice_native_mic_test_stop") return mic_test_stop_command(c);
  return fail(command_not_found(name));
}

}  // namespace

bool is_voice_command(std::string_view name) {
  for (auto known : kVoiceCommands)
    if (known == name) return true;
  return false;
}

bool invoke_voice_command(const VoiceCommands& commands, CommandCall& call) {
  if (!is_voice_command(call.name)) return false;
  auto resolve = std::move(call.resolve);
  auto task = task_for(commands, call.name, call.args);
  if (!task) {
    resolve(CommandReply{false, json::to_compact_text(nlohmann::json(task.error()))});
    return true;
  }
  asio::co_spawn(asio::make_strand(commands.services->executor), std::move(*task),
                 [resolve = std::move(resolve)](std::exception_ptr failure, Answer answer) {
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
  return true;
}

CommandModuleFactory voice_command_module(room::RoomConnector connect, std::string voice_host) {
  return [connect = std::move(connect), voice_host = std::move(voice_host)](const ModuleServices& program) {
    VoiceServices services;
    services.executor = program.executor;
    services.pool = program.pool;
    services.connect = connect;
    services.emit = program.emit;
    services.voice_host = voice_host;
    VoiceCommands commands{with_default_devices(std::move(services)), std::make_shared<VoiceState>(), {}};
    CommandModule module;
    module.invoke = [commands](CommandCall& call) { return invoke_voice_command(commands, call); };
    module.at_exit = [commands] { stop_voice_on_exit(commands.services, commands.state); };
    return module;
  };
}

}  // namespace kelo::voice
