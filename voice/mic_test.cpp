/*
 * Runs a microphone test from opening the device to reporting levels. mic_test_start opens the
 * input on the blocking pool, installs its audio slot in the VoiceState, waits for a first chunk
 * and then spawns mic_level_task, which owns the receiver from there on. Starts and stops can
 * overlap while they are suspended, so each raises `mic_generation`, and a start that finds the
 * number changed gives way. Stopping takes the slot out of the state first and then ends its
 * thread on the pool.
 */
#include "voice/mic_test.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "voice/voice_failure.hpp"

namespace kelo::voice {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

int mic_level(double sum_of_squares, std::size_t count) {
  const double rms = std::sqrt(sum_of_squares / static_cast<double>(std::max<std::size_t>(count, 1)));
  // A root mean square of 0.1 gives 32; 0.5 gives 160 and is cut to 100.
  const double level = std::round(rms * 320.0);  // std::round rounds halves away from zero
  return static_cast<int>(std::clamp(level, 0.0, 100.0));
}

std::optional<AudioThreadSlot> take_mic_test_audio(VoiceState& state) {
  // Raised before the slot is taken: a start still opening its device then finds the number
  // changed and does not install what it opened.
  ++state.mic_generation;
  auto slot = state.mic_test.take();
  if (slot && slot->control()) request_stop(*slot->control());
  return slot;
}

asio::awaitable<void> stop_mic_test(VoiceState& state, async::BlockingPool& pool) {
  auto slot = take_mic_test_audio(state);
  if (!slot) co_return;
  // Shared with the job, so the slot lives until the job has run even if this coroutine is
  // destroyed while it waits.
  auto shared = std::make_shared<std::optional<AudioThreadSlot>>(std::move(slot));
  auto stop = pool.run<bool>("mic test stop", [shared](std::stop_token) {
    if (*shared) stop_audio_thread(std::move(**shared));
    return true;
  });
  co_await std::move(stop);  // a failure of the stop is of no consequence here
}

namespace {

void add_chunk(const Chunk& chunk, double& sum, std::size_t& count) {
  for (auto s : chunk) {
    const double v = static_cast<double>(s) / 32768.0;
    sum += v * v;
  }
  count += chunk.size();
}

}  // namespace

asio::awaitable<void> mic_level_task(MicLevelSink sink, ChunkReceiver chunks,
                                     std::shared_ptr<AudioThreadControl> control, Chunk first) {
  double sum = 0.0;
  std::size_t count = 0;
  std::uint32_t chunks_seen = 0;
  std::optional<Chunk> chunk = std::move(first);
  while (chunk) {
    // Tested before each chunk, so a test seen closing drops the chunks still queued.
    if (control->closing.load()) co_return;
    add_chunk(*chunk, sum, count);
    // Five chunks of 480 samples are 2,400 samples, or 50 ms per level.
    if (++chunks_seen == 5) {
      if (sink) sink(mic_level(sum, count));
      sum = 0.0;
      count = 0;
      chunks_seen = 0;
    }
    auto next = chunks.receive();
    chunk = co_await std::move(next);
  }
}

asio::awaitable<tl::expected<void, std::string>> mic_test_start(VoiceState& state, async::BlockingPool& pool,
                                                                std::string device_name, MicLevelSink sink,
                                                                MicTestTimings timings) {
  const std::uint64_t generation = ++state.mic_generation;
  auto previous = std::make_shared<std::optional<AudioThreadSlot>>(state.mic_test.take());
  ChunkChannel channel = make_chunk_channel();

  auto sender = std::make_shared<ChunkSender>(std::move(channel.sender));
  auto open = pool.run<tl::expected<AudioThreadSlot, std::string>>(
      "mic test open", [previous, sender, device_name, open_timings = timings.open](std::stop_token) {
        // The previous test is stopped before the open, within one job, so a test restarted on the
        // same device does not compete with itself.
        if (*previous) stop_audio_thread(std::move(**previous));
        // The test never mutes: two flags of its own that nothing sets.
        auto opened = open_input_device(device_name, make_flag(), make_flag(), std::move(*sender), open_timings);
        return opened;
      });
  auto job = co_await std::move(open);
  if (!job) co_return tl::unexpected(fmt::format("mic test open failed: {}", job.error()));
  if (!*job) co_return tl::unexpected(job->error());
  AudioThreadSlot slot = std::move(**job);
  // Read before the slot is moved away; the level task needs it after the install.
  const auto control = slot.control();

  bool superseded = false;
  {
    std::lock_guard lock(state.mic_test.mutex);
    // Tested under the same lock as the install, so no other holder of that lock can come between
    // the two.
    if (state.mic_generation.load() != generation) {
      superseded = true;
    } else {
      // Another start may have installed its test meanwhile: it is displaced and left to end.
      state.mic_test.value = std::move(slot);
    }
  }
  if (superseded) {
    auto shared = std::make_shared<std::optional<AudioThreadSlot>>(std::move(slot));
    auto stop = pool.run<bool>("mic test stop", [shared](std::stop_token) {
      stop_audio_thread(std::move(**shared));
      return true;
    });
    co_await std::move(stop);
    co_return tl::expected<void, std::string>{};
  }

  asio::steady_timer timer(co_await asio::this_coro::executor, timings.first_chunk_wait);
  auto first = co_await (channel.receiver.receive() || timer.async_wait(asio::use_awaitable));
  std::optional<Chunk> chunk;
  // Index 0 means the receive finished first. It can still hold none when the channel ended early,
  // and that is treated like the timeout.
  if (first.index() == 0) chunk = std::move(std::get<0>(first));
  if (!chunk) {
    log_voice_failure({VoiceFailureCode::MicTestNoAudio, device_name,
                       static_cast<std::uint64_t>(timings.first_chunk_wait.count())});
    // If the number has changed, the installed slot may belong to a newer start and must not be
    // stopped from here.
    if (state.mic_generation.load() == generation) {
      auto stop = stop_mic_test(state, pool);
      co_await std::move(stop);
    }
    co_return tl::unexpected(std::string("no_input"));
  }
  if (state.mic_generation.load() != generation || control->closing.load()) {
    co_return tl::expected<void, std::string>{};
  }
  asio::co_spawn(co_await asio::this_coro::executor,
                 mic_level_task(std::move(sink), std::move(channel.receiver), control, std::move(*chunk)),
                 asio::detached);
  co_return tl::expected<void, std::string>{};
}

}  // namespace kelo::voice
