/*
 * Passes chunks from sender handles to one receiver through a shared state guarded by a mutex.
 * Each attached ChunkSender counts in `senders`, and the drop to zero tells the receiver that
 * nothing more will come. A send, or the last sender leaving, collects the parked coroutine
 * waiters under the lock and wakes them after releasing it, so a resumed receiver does not run
 * into a mutex its waker still holds. The receiver waits either as a coroutine or as a blocked
 * thread, and drains what is queued before it reports the end.
 */
#include "voice/chunk_channel.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace kelo::voice {

namespace {

// Wakes the receiver, wherever it waits. Caller does not hold the mutex.
void wake(const std::shared_ptr<detail::ChunkChannelState>& state,
          std::deque<async::detail::WaiterPtr> woken) {
  state->arrived.notify_all();
  for (auto& waiter : woken) async::detail::resume(std::move(waiter), {});
}

}  // namespace

ChunkSender::ChunkSender(std::shared_ptr<detail::ChunkChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

ChunkSender::ChunkSender(const ChunkSender& other) : state_(other.state_) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

ChunkSender& ChunkSender::operator=(const ChunkSender& other) {
  if (this != &other) {
    // The copy is counted before the old state is released, so assigning between two senders of
    // one channel cannot let the count touch zero.
    ChunkSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkSender::~ChunkSender() { reset(); }

void ChunkSender::reset() {
  if (!state_) return;
  // Moving the pointer out first makes a second reset a no-op, and the local keeps the state alive
  // through the wake.
  auto state = std::move(state_);
  std::deque<async::detail::WaiterPtr> woken;
  {
    std::lock_guard lock(state->mutex);
    if (--state->senders == 0) woken = state->take_all();
  }
  wake(state, std::move(woken));
}

bool ChunkSender::try_send(Chunk&& chunk) {
  if (!state_) return false;
  std::deque<async::detail::WaiterPtr> woken;
  {
    std::lock_guard lock(state_->mutex);
    // Refused before the move below, so the caller's chunk is left intact.
    if (state_->receiver_gone || state_->chunks.size() >= state_->capacity) return false;
    state_->chunks.push_back(std::move(chunk));
    woken = state_->take_all();
  }
  wake(state_, std::move(woken));
  return true;
}

ChunkReceiver::~ChunkReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->chunks.clear();
}

boost::asio::awaitable<std::optional<Chunk>> ChunkReceiver::receive() {
  auto state = state_;
  if (!state) co_return std::nullopt;
  auto wait = async::detail::async_wait(
      state, [](detail::ChunkChannelState& s) { return !s.chunks.empty() || s.senders == 0; },
      [](detail::ChunkChannelState&) {}, boost::asio::use_awaitable);
  co_await std::move(wait);
  std::lock_guard lock(state->mutex);
  if (state->chunks.empty()) co_return std::nullopt;
  Chunk chunk = std::move(state->chunks.front());
  state->chunks.pop_front();
  co_return chunk;
}

std::optional<Chunk> ChunkReceiver::receive_for(std::chrono::steady_clock::duration limit) {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->arrived.wait_for(lock, limit, [&] { return !state_->chunks.empty() || state_->senders == 0; });
  // Empty after a timeout as well as after the end, so the result does not tell the two apart.
  if (state_->chunks.empty()) return std::nullopt;
  Chunk chunk = std::move(state_->chunks.front());
  state_->chunks.pop_front();
  return chunk;
}

std::size_t ChunkReceiver::waiting() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->chunks.size();
}

ChunkChannel make_chunk_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChunkChannelState>();
  state->capacity = capacity;
  ChunkChannel channel{ChunkSender(state), ChunkReceiver(state)};
  return channel;
}

}  // namespace kelo::voice
