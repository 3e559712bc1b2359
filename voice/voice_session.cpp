/*
 * Runs a voice connection from the connect request to its end, as coroutines on strands with the
 * blocking device work on a pool. A connect stops the running session, joins the room, publishes
 * the microphone track, opens both devices and then puts the session in the shared slot. From
 * there one task carries microphone chunks to the room, one task per remote track fills a queue,
 * and an event loop starts and ends those track tasks. A generation number, raised by each connect
 * and by the exit, tells a connect that it was overtaken. Stops signal the session first and abort
 * its tasks afterwards.
 */
#include "voice/voice_session.hpp"

#include <future>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "voice/mic_test.hpp"
#include "voice/room_address.hpp"
#include "voice/voice_failure.hpp"
#include "voice/voice_members.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo::voice {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr const char* voice_event = "voice-native-event";

// The client promises never to repeat the token; should one slip through, it is blanked here so
// that it cannot reach the page.
std::string without_token(std::string text, const std::string& token) {
  // An empty token would be found at every position, and the loop below would insert asterisks
  // without end.
  if (token.empty()) return text;
  // The search resumes behind the three asterisks just written, so the replacement is not scanned
  // again. With the token "*" a search from `at` would never finish.
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + 3))
    text.replace(at, token.size(), "***");
  return text;
}

asio::awaitable<void> close_room(std::shared_ptr<room::Room> room) {
  if (!room) co_return;
  auto closing = room->close();
  co_await std::move(closing);
}

// The stop-and-join of both audio threads on the blocking pool; its failure changes nothing.
asio::awaitable<void> join_audio_threads(async::BlockingPool& pool, VoiceSession& session) {
  // The slots move into shared holders that the pool job owns too. The job's captures are const,
  // but what the pointers refer to can still be moved out inside it.
  auto capture = std::make_shared<std::optional<AudioThreadSlot>>(session.capture_slot.take());
  auto playback = std::make_shared<std::optional<AudioThreadSlot>>(session.playback_slot.take());
  // With neither thread present there is nothing to wait for, and no pool job is started.
  if (!*capture && !*playback) co_return;
  auto job = pool.run<bool>("voice stream release", [capture, playback](std::stop_token) {
    release_voice_streams(std::move(*capture), std::move(*playback));
    return true;
  });
  co_await std::move(job);
}

void abort_handle(std::optional<TaskHandle> handle) {
  if (handle && handle->abort) handle->abort();
}

}  // namespace

void release_voice_streams(std::optional<AudioThreadSlot> capture, std::optional<AudioThreadSlot> playback) {
  // Both are asked first, so that they wind down together and the waits below overlap.
  for (auto* slot : {&capture, &playback}) {
    if (*slot && (*slot)->control()) request_stop(*(*slot)->control());
  }
  // Since both were asked above, this wait also counts for the other thread: if each needs 300 ms
  // to wind down, the two calls take about 300 ms together, not 600. A direction that never opened
  // is skipped.
  if (capture) stop_audio_thread(std::move(*capture));
  if (playback) stop_audio_thread(std::move(*playback));
}

std::shared_ptr<VoiceServices> with_default_devices(VoiceServices services) {
  auto shared = std::make_shared<VoiceServices>(std::move(services));
  // Copied by value into the lambdas below. Capturing `shared` instead would make the object own
  // itself through its own functions, and it would never be freed.
  const OpenTimings timings = shared->open_timings;
  if (!shared->open_input)
    shared->open_input = [timings](const std::string& device, SharedFlag muted, SharedFlag deafened, ChunkSender chunks) {
      return open_input_device(device, std::move(muted), std::move(deafened), std::move(chunks), timings);
    };
  if (!shared->open_output)
    shared->open_output = [timings](const std::string& device, SharedFlag deafened, std::shared_ptr<SharedQueues> queues,
                                    std::shared_ptr<SharedGains> gains) {
      return open_output_device(device, std::move(deafened), std::move(queues), std::move(gains), timings);
    };
  return shared;
}

TaskHandle spawn_voice_task(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  auto strand = asio::make_strand(executor);
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The completion handler holds the signal, so the slot stays valid until the task is finished
  // even if the handle is dropped early. The handler ignores the exception, so a task that throws,
  // as an aborted wait does, ends alone.
  asio::co_spawn(strand, std::move(task),
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
  // The signal belongs to the task's strand: it is emitted there, never from the caller's thread.
  return TaskHandle{[strand, signal] {
    // Posting returns before the task has stopped. Callers that need the task to cease its work at
    // once must add a flag of their own, as track_subscribed does.
    asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  }};
}

void emit_voice_state(const VoiceServices& services, VoiceSession& session) {
  if (!services.emit || !session.room) return;
  // Held from reading the state until the event is sent. The capture task and the event loop call
  // this from different strands; without the lock an older list could be sent after a newer one.
  std::lock_guard order(session.emit_mutex);
  // Deafened counts as muted for the local member, so someone who can't hear is also listed as not
  // speaking.
  const bool local_muted = session.muted->load() || session.deafened->load();
  const bool local_flag = session.local_speaking.load();
  std::set<std::string> speakers;
  {
    // The set is copied so that its lock is released before the room and the page are called.
    std::lock_guard lock(session.active_speakers.mutex);
    speakers = session.active_speakers.value;
  }
  const auto local = session.room->local_participant();
  const auto remotes = session.room->remote_participants();
  const auto members = voice_members(local, remotes, local_muted, local_flag, speakers);
  services.emit(voice_event, members_event_json(members));
}

asio::awaitable<void> remote_audio_task(std::string key, std::shared_ptr<room::RemoteAudioTrack> track,
                                        std::shared_ptr<VoiceSession> session,
                                        std::shared_ptr<std::atomic<bool>> stopped) {
  auto opened = track->open_stream(room::room_sample_rate, room::room_channels);
  // A track whose stream can't be opened ends its task here; its queue remains, empty, until the
  // track or the participant goes.
  if (!opened || !*opened) co_return;
  // Closes the stream however the task ends: by a return below, or by the exception that an abort
  // raises at the wait.
  struct Closer {
    std::shared_ptr<room::RemoteAudioStream> stream;
    ~Closer() { stream->close(); }
  } closer{*opened};
  for (;;) {
    auto next = closer.stream->next();
    auto frame = co_await std::move(next);
    if (!frame || session->ended.load() || stopped->load()) co_return;
    // Taken only after the frame has arrived and released at the end of the round. It must not be
    // held across a co_await, because the coroutine may resume on another thread.
    std::lock_guard lock(session->queues->mutex);
    // Checked under the queues' lock, which the event loop holds when it removes the queue.
    if (stopped->load()) co_return;
    auto it = session->queues->queues.find(key);
    if (it == session->queues->queues.end()) co_return;
    auto& samples = it->second.samples;
    samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
    // Drops the oldest samples once the queue is over its limit, so slow playback loses sound
    // instead of falling ever further behind. A queue 480 samples over loses its first 480 and
    // keeps the newest.
    if (samples.size() > remote_queue_limit)
      samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() - remote_queue_limit));
  }
}

asio::awaitable<void> capture_task(VoiceServicesRef services, ChunkReceiver chunks,
                                   std::shared_ptr<VoiceSession> session,
                                   std::shared_ptr<room::AudioSource> source) {
  std::uint8_t hold = 0;
  for (;;) {
    auto receive = chunks.receive();
    auto chunk = co_await std::move(receive);
    if (!chunk || session->ended.load()) co_return;
    const bool silenced = session->muted->load() || session->deafened->load();
    // Has to run before the samples are moved into the frame below, as it measures the chunk.
    // `hold` lives as long as this task, so the countdown carries over from chunk to chunk.
    const bool speaking = next_speaking(hold, *chunk, silenced);
    // The exchange returns the former flag, so a list is sent only when speaking starts or stops,
    // not for each chunk.
    if (session->local_speaking.exchange(speaking) != speaking) emit_voice_state(*services, *session);
    room::AudioFrame frame;
    frame.samples = std::move(*chunk);
    // Rate and channel count must match those given to create_audio_source in run_voice_session.
    frame.sample_rate = voice_rate;
    frame.channels = 1;
    auto push = source->capture_frame(std::move(frame));
    auto pushed = co_await std::move(push);
    (void)pushed;  // a refused frame costs only itself
  }
}

namespace {

// The room dropped the connection: the session ends here without leaving the room again.
asio::awaitable<void> session_dropped(VoiceServicesRef services, std::shared_ptr<SessionSlot> slot,
                                      std::shared_ptr<VoiceSession> session) {
  // Runs inside the event loop's own task. The audio threads are joined before the tasks are
  // aborted, as in stop_voice_session.
  signal_session_stop(*session);
  auto join = join_audio_threads(*services->pool, *session);
  co_await std::move(join);
  abort_session_tasks(*session);
  // This very task: let go of without aborting it.
  session->event_task_handle.take();
  {
    auto locking = slot->lock.lock();
    auto guard = co_await std::move(locking);
    // Only this session is cleared. A new connect may have emptied the slot or filled it during
    // the join above, and its session must stay.
    if (slot->session == session) slot->session.reset();
  }
  if (services->emit) services->emit(voice_event, disconnected_event_json());
}

void forget_remote_task(VoiceSession& session, const std::string& key) {
  // The handle is moved out under the lock and aborted after it, so the abort runs without holding
  // the task table. An unknown key changes nothing.
  std::optional<TaskHandle> handle;
  {
    std::lock_guard lock(session.remote_tasks.mutex);
    auto it = session.remote_tasks.value.find(key);
    if (it == session.remote_tasks.value.end()) return;
    handle = std::move(it->second);
    session.remote_tasks.value.erase(it);
  }
  abort_handle(std::move(handle));
}

// Starts the task of a newly subscribed audio track; its queue is made first, so that the task
// only ever fills a queue and never makes one again after it was removed.
void track_subscribed(const VoiceServicesRef& services, const std::shared_ptr<VoiceSession>& session,
                      const room::TrackSubscribed& event) {
  const std::string key = event.publication.sid;
  {
    std::lock_guard lock(session->queues->mutex);
    auto& queues = session->queues->queues;
    // A track announced twice under the same sid keeps its queue and the samples waiting in it.
    if (!queues.contains(key)) {
      RemoteAudioQueue queue;
      queue.identity = event.participant.identity;
      queues.emplace(key, std::move(queue));
    }
  }
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto task = spawn_voice_task(services->executor, remote_audio_task(key, event.track, session, stopped));
  TaskHandle handle{[stopped, abort = std::move(task.abort)] {
    // Set before the abort, which is only posted to the task's strand. A task that is just
    // handling a frame sees the flag and adds nothing more.
    stopped->store(true);
    abort();
  }};
  std::optional<TaskHandle> replaced;
  {
    std::lock_guard lock(session->remote_tasks.mutex);
    auto& tasks = session->remote_tasks.value;
    // An earlier task under the same key is handed out for aborting; overwriting its handle alone
    // would leave it running beside the new one.
    if (auto it = tasks.find(key); it != tasks.end()) replaced = std::move(it->second);
    tasks[key] = std::move(handle);
  }
  abort_handle(std::move(replaced));
}

void participant_left(VoiceSession& session, const std::string& identity) {
  {
    std::lock_guard lock(session.active_speakers.mutex);
    session.active_speakers.value.erase(identity);
  }
  // One participant may have several tracks, so the keys are gathered first. The tasks are ended
  // after the queues' lock is released, which keeps the two locks from being nested. A task that
  // runs in between finds its queue missing and returns.
  std::vector<std::string> keys;
  {
    std::lock_guard lock(session.queues->mutex);
    auto& queues = session.queues->queues;
    for (auto it = queues.begin(); it != queues.end();) {
      if (it->second.identity == identity) {
        keys.push_back(it->first);
        it = queues.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& key : keys) forget_remote_task(session, key);
}

}  // namespace

asio::awaitable<void> room_event_loop(VoiceServicesRef services, std::shared_ptr<SessionSlot> slot,
                                      std::shared_ptr<room::RoomEvents> events,
                                      std::shared_ptr<VoiceSession> session) {
  for (;;) {
    auto next = events->next();
    auto event = co_await std::move(next);
    // Checked before the event is looked at, so a Disconnected that arrives after the session was
    // ended elsewhere does not report a drop to the page.
    if (!event || session->ended.load()) co_return;
    if (std::holds_alternative<room::Disconnected>(*event)) {
      auto dropped = session_dropped(services, slot, session);
      co_await std::move(dropped);
      co_return;
    }
    const bool changed = std::visit(
        [&](auto& e) -> bool {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, room::ParticipantLeft>) {
            participant_left(*session, e.participant.identity);
          } else if constexpr (std::is_same_v<E, room::TrackSubscribed>) {
            // Video tracks get no queue and no task, and returning false spares the page an
            // unchanged list.
            if (!e.publication.is_audio() || !e.track) return false;
            track_subscribed(services, session, e);
          } else if constexpr (std::is_same_v<E, room::TrackUnsubscribed>) {
            // The task is told to stop before its queue is erased; both steps accept a sid that
            // was never stored, such as that of a video track.
            forget_remote_task(*session, e.publication.sid);
            std::lock_guard lock(session->queues->mutex);
            session->queues->queues.erase(e.publication.sid);
          } else if constexpr (std::is_same_v<E, room::ActiveSpeakersChanged>) {
            std::set<std::string> speakers;
            for (const auto& p : e.speakers) speakers.insert(p.identity);
            std::lock_guard lock(session->active_speakers.mutex);
            // The event's list replaces the whole set, so anyone not named in it stops being shown
            // as speaking.
            session->active_speakers.value = std::move(speakers);
          }
          // Joins and mute changes only change what the list shows.
          return true;
        },
        *event);
    // Sent after the visitor has returned and released its locks, because emit_voice_state locks
    // the active speakers itself.
    if (changed) emit_voice_state(*services, *session);
  }
}

asio::awaitable<void> stop_voice_session(VoiceServicesRef services, std::shared_ptr<VoiceSession> session) {
  if (!session) co_return;
  // The order matters: the signal makes running tasks leave at their next check, the join ends the
  // device threads, the aborts wake tasks that are still waiting, and only then is the room left.
  // The event loop is aborted separately from the other tasks.
  signal_session_stop(*session);
  auto join = join_audio_threads(*services->pool, *session);
  co_await std::move(join);
  abort_session_tasks(*session);
  abort_handle(session->event_task_handle.take());
  auto closing = close_room(session->room);
  co_await std::move(closing);
}

asio::awaitable<tl::expected<void, std::string>> run_voice_session(VoiceServicesRef services,
                                                                   std::shared_ptr<VoiceState> state,
                                                                   ConnectRequest request) {
  using Result = tl::expected<void, std::string>;
  // Takes a number for this connect. If it gets 5 and another connect raises the counter to 6,
  // `current()` turns false here, and this one gives up its room at the next check and reports
  // success.
  const std::uint64_t generation = ++state->session_generation;
  const auto current = [&] { return state->session_generation.load() == generation; };

  {
    auto stopping = stop_mic_test(*state, *services->pool);
    co_await std::move(stopping);
  }

  // The previous session is gone completely before the new room is contacted.
  std::shared_ptr<VoiceSession> previous;
  {
    auto locking = state->current_session->lock.lock();
    auto guard = co_await std::move(locking);
    // Moved out under the lock and stopped after it, so the slot isn't blocked while threads are
    // joined and the room is left.
    previous = std::move(state->current_session->session);
  }
  if (previous) {
    auto stopping = stop_voice_session(services, std::move(previous));
    co_await std::move(stopping);
  }

  // The address is checked before the token is handed to the connector, so a refused host never
  // receives it.
  if (auto allowed = check_room_address(request.url, services->voice_host); !allowed)
    co_return Result(tl::unexpect, fmt::format("livekit connect: {}", allowed.error()));
  if (!services->connect) co_return Result(tl::unexpect, std::string("livekit connect: no room client in this build"));
  auto connecting = services->connect(request.url, request.token, room::RoomOptions{});
  auto connected = co_await std::move(connecting);
  if (!connected)
    co_return Result(tl::unexpect, fmt::format("livekit connect: {}", without_token(connected.error(), request.token)));
  std::shared_ptr<room::Room> room = connected->room;
  std::shared_ptr<room::RoomEvents> events = connected->events;

  // Connecting can take long enough to be overtaken. No session exists yet, so closing the room is
  // all the cleanup needed.
  if (!current()) {
    auto closing = close_room(room);
    co_await std::move(closing);
    co_return Result{};
  }

  // This coroutine reads `room`, `request` and `text` by reference. It starts only when awaited,
  // so each caller awaits it before returning, while those objects still live in this frame.
  const auto publish_failed = [&](const std::string& text) -> asio::awaitable<Result> {
    auto closing = close_room(room);
    co_await std::move(closing);
    co_return Result(tl::unexpect, fmt::format("publish mic: {}", without_token(text, request.token)));
  };
  auto source = room->create_audio_source(room::AudioSourceOptions{}, voice_rate, 1, 100);
  if (!source) {
    auto failed = publish_failed(source.error());
    co_return co_await std::move(failed);
  }
  auto track = room->create_local_audio_track("microphone", *source);
  if (!track) {
    auto failed = publish_failed(track.error());
    co_return co_await std::move(failed);
  }
  // Muting comes before publishing, so that a member who joins muted or deafened isn't announced
  // with a live microphone first.
  if (request.muted || request.deafened) (*track)->mute();
  auto publishing = room->publish_track(*track, room::TrackSource::microphone);
  auto published = co_await std::move(publishing);
  if (!published) {
    auto failed = publish_failed(published.error());
    co_return co_await std::move(failed);
  }

  // Publishing was another wait, so the generation is checked again before any device is opened.
  if (!current()) {
    auto closing = close_room(room);
    co_await std::move(closing);
    co_return Result{};
  }

  auto session = std::make_shared<VoiceSession>();
  session->mic_track = *track;
  session->room = room;
  // Flags and gains are filled in before the devices open, because the open calls share these same
  // objects and may use them from the first sample.
  session->muted->store(request.muted);
  session->deafened->store(request.deafened);
  session->gains->gains = gains_from_volumes(request.volumes);
  ChunkChannel channel = make_chunk_channel();
  session->capture_sender.value = channel.sender;

  // Both devices open at the same time; a device that cannot open leaves its direction out.
  using Opened = tl::expected<AudioThreadSlot, std::string>;
  // Held by pointer for the same reason as the slots in join_audio_threads: the job's captures are
  // const, yet the sender has to be moved out.
  auto input_sender = std::make_shared<ChunkSender>(std::move(channel.sender));
  auto open_input = services->pool->run<Opened>(
      "voice capture open", [services, device = request.input_device, muted = session->muted,
                             deafened = session->deafened, input_sender](std::stop_token) {
        return services->open_input(device, muted, deafened, std::move(*input_sender));
      });
  auto open_output = services->pool->run<Opened>(
      "voice playback open", [services, device = request.output_device, deafened = session->deafened,
                              queues = session->queues, gains = session->gains](std::stop_token) {
        return services->open_output(device, deafened, queues, gains);
      });
  auto both = co_await (std::move(open_input) && std::move(open_output));
  auto& [input, output] = both;
  // Two layers: the outer one is empty when the pool job gave no result, the inner one holds the
  // slot or the open's error. Neither case fails the connect; without a microphone the member
  // still listens.
  if (input) {
    if (*input) session->capture_slot.value = std::move(**input);
    else log_voice_failure({VoiceFailureCode::CaptureUnavailable, input->error()});
  }
  if (output) {
    if (*output) session->playback_slot.value = std::move(**output);
    else log_voice_failure({VoiceFailureCode::PlaybackUnavailable, output->error()});
  }

  // Started even when no input device opened, and its handle is stored at once, so that a stop of
  // a stale session below also ends this task.
  session->capture_task_handle.value =
      spawn_voice_task(services->executor, capture_task(services, std::move(channel.receiver), session, *source));

  std::shared_ptr<VoiceSession> displaced;
  bool stale = false;
  {
    auto locking = state->current_session->lock.lock();
    auto guard = co_await std::move(locking);
    // Checked under the slot's lock together with the store. A connect that raises the generation
    // just after this check must wait for the lock, and then finds this session in the slot and
    // stops it. Checking outside the lock could store a session nobody stops.
    if (!current()) {
      stale = true;
    } else {
      displaced = std::exchange(state->current_session->session, session);
    }
  }
  // By now devices and tasks are running, so an overtaken connect needs the full stop and not just
  // a closed room.
  if (stale) {
    auto stopping = stop_voice_session(services, session);
    co_await std::move(stopping);
    co_return Result{};
  }
  if (displaced) {
    auto stopping = stop_voice_session(services, std::move(displaced));
    co_await std::move(stopping);
  }

  // Shows the members already in the room without waiting for a first event.
  emit_voice_state(*services, *session);

  {
    // Started only after the session is in the slot. Otherwise a drop could be handled first, find
    // nothing to clear, and the dead session would be stored afterwards.
    auto handle = spawn_voice_task(services->executor,
                                   room_event_loop(services, state->current_session, events, session));
    std::lock_guard lock(session->event_task_handle.mutex);
    session->event_task_handle.value = std::move(handle);
  }
  // A stop that ran after the session was stored but before its event handle was found no handle
  // to abort. The loop is aborted here in that case.
  if (session->ended.load()) abort_handle(session->event_task_handle.take());
  co_return Result{};
}

namespace {

// The exit's part of a stop: signal and abort only (the audio threads are not joined), then the
// room is left. Bounded by the caller.
asio::awaitable<void> voice_teardown(VoiceServicesRef services, std::shared_ptr<VoiceState> state) {
  std::shared_ptr<VoiceSession> session;
  {
    auto locking = state->current_session->lock.lock();
    auto guard = co_await std::move(locking);
    session = std::move(state->current_session->session);
  }
  if (!session) co_return;
  signal_session_stop(*session);
  abort_session_tasks(*session);
  abort_handle(session->event_task_handle.take());
  // The close runs as a task of its own, so that the bound ends this wait even when the room
  // does not answer.
  async::Notifier left;
  asio::co_spawn(
      asio::make_strand(services->executor),
      [](std::shared_ptr<room::Room> room, async::Notifier left) -> asio::awaitable<void> {
        auto closing = close_room(std::move(room));
        co_await std::move(closing);
        left.notify();
      }(session->room, left),
      asio::detached);
  auto waiting = left.wait();
  co_await std::move(waiting);
}

asio::awaitable<void> voice_teardown_task(VoiceServicesRef services, std::shared_ptr<VoiceState> state) {
  asio::steady_timer limit(co_await asio::this_coro::executor, services->exit_limit);
  auto teardown = voice_teardown(services, state);
  auto expiry = limit.async_wait(asio::use_awaitable);
  // Whichever finishes first cancels the other, so a quick leave doesn't wait for the timer and a
  // silent room doesn't outlast it.
  co_await (std::move(teardown) || std::move(expiry));
}

}  // namespace

void stop_voice_on_exit(VoiceServicesRef services, std::shared_ptr<VoiceState> state) {
  // Taken first, so that the steps before the wait count against the limit: with 800 ms and 50 ms
  // spent on them, 750 ms are left.
  const auto start = std::chrono::steady_clock::now();
  // A connect still in progress sees the new number at its next check and closes its own room.
  ++state->session_generation;
  // The microphone test's thread is asked to stop and left to end by itself.
  take_mic_test_audio(*state);
  // Unlike a future from std::async, this one doesn't block when destroyed, so the function can
  // return while the task is unfinished. The calling thread is blocked in the wait, so the
  // executor needs another thread to run the task.
  auto done = asio::co_spawn(asio::make_strand(services->executor), voice_teardown_task(services, state),
                             asio::use_future);
  // The task ends itself at the bound; waiting here is bounded too, should the runtime be slow.
  done.wait_until(start + services->exit_limit);
}

}  // namespace kelo::voice
