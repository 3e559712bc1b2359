/*
 * Suspends tasks in queues and resumes them when a wake-up, a permit or the end of a group's jobs
 * arrives. Waiters are taken out of the queue under the state's mutex and resumed after it is
 * released. Each state is shared, so a wait or a running job keeps it alive even when the object
 * that made it is gone.
 */
#include "runtime/async.hpp"

#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

namespace kelo::async {

namespace detail {

void resume(WaiterPtr waiter, error_code ec) {
  asio::any_io_executor executor = waiter->executor;
  asio::post(executor, [waiter = std::move(waiter), ec]() mutable {
    // The slot still holds this wait's cancellation handler; the task's next operation must
    // find it empty.
    if (waiter->slot.is_connected()) waiter->slot.clear();
    // Handler and executor leave the waiter before the call, so the finished wait holds no
    // outstanding work while the task runs on.
    auto handler = std::move(waiter->handler);
    waiter->executor = {};
    std::move(handler)(ec);
  });
}

// Leaving the queue settles the wait: a cancellation that comes later no longer finds the waiter
// and does nothing.
WaiterPtr WaitState::pop_front() {
  if (waiters.empty()) return nullptr;
  WaiterPtr first = std::move(waiters.front());
  waiters.pop_front();
  return first;
}

std::deque<WaiterPtr> WaitState::take_all() {
  std::deque<WaiterPtr> all;
  all.swap(waiters);
  return all;
}

}  // namespace detail

Notifier::Notifier() : state_(std::make_shared<State>()) {}

void Notifier::notify() {
  detail::WaiterPtr woken;
  {
    std::lock_guard lock(state_->mutex);
    woken = state_->pop_front();
    if (!woken) state_->pending = true;
  }
  if (woken) detail::resume(std::move(woken), {});
}

asio::awaitable<void> Notifier::wait() {
  auto wait = detail::async_wait(
      state_,
      [](State& s) {
        if (!s.pending) return false;
        s.pending = false;
        return true;
      },
      [](State&) {}, asio::use_awaitable);
  co_await std::move(wait);
}

bool Notifier::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending;
}

void Semaphore::State::release() {
  detail::WaiterPtr granted;
  {
    std::lock_guard lock(mutex);
    granted = pop_front();
    // The count rises only when nobody waits. With one permit held and two waiters, a release
    // leaves available at 0 and waiting at 1, so a newcomer cannot overtake.
    if (!granted) ++available;
  }
  if (granted) detail::resume(std::move(granted), {});
}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  // Without this check, a self-move would give the permit back while the guard is still in use.
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Semaphore::Permit::release() {
  // Moving the pointer out leaves the guard empty, so a second release or the destructor does
  // nothing.
  if (auto state = std::move(state_)) state->release();
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<State>()) {
  state_->available = permits;
}

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
  auto state = state_;
  // A waiter that is resumed without error was handed a permit by `release`.
  auto wait = detail::async_wait(
      state,
      [](State& s) {
        if (s.available == 0 || !s.waiters.empty()) return false;
        --s.available;
        return true;
      },
      [](State&) {}, asio::use_awaitable);
  co_await std::move(wait);
  // A cancelled wait throws before this line, so no guard is made for a permit that was not
  // granted.
  co_return Permit(std::move(state));
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

bool TaskGroup::spawn(const asio::any_io_executor& executor, asio::awaitable<void> job) {
  auto cancel = std::make_shared<asio::cancellation_signal>();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    // Counted and listed before the job starts, so that a join sees it at once and its completion
    // finds an entry to remove.
    ++state_->running;
    id = state_->next_job++;
    state_->jobs.emplace(id, Job{executor, cancel});
  }
  // The signal lives as long as the job's completion: the job's frame holds its slot.
  asio::co_spawn(executor, std::move(job),
                 asio::bind_cancellation_slot(cancel->slot(), [state = state_, id, cancel](std::exception_ptr) {
                   std::deque<detail::WaiterPtr> woken;
                   {
                     std::lock_guard lock(state->mutex);
                     state->jobs.erase(id);
                     if (--state->running == 0) woken = state->take_all();
                   }
                   for (auto& waiter : woken) detail::resume(std::move(waiter), {});
                 }));
  return true;
}

void TaskGroup::close() {
  std::map<std::uint64_t, Job> running;
  {
    std::lock_guard lock(state_->mutex);
    // Closing and copying under one lock leaves no gap: a concurrent spawn is either in the copy
    // or turned away.
    state_->closed = true;
    running = state_->jobs;
  }
  // A cancellation is emitted on the job's own executor, where its waits run; by then the job may
  // have ended (its completion runs there too and removes it), and an ended job is left alone.
  for (auto& [id, job] : running)
    asio::post(job.executor, [state = state_, id = id, cancel = job.cancel] {
      {
        std::lock_guard lock(state->mutex);
        if (!state->jobs.contains(id)) return;
      }
      // Emitted with the mutex released, because a job waiting in this group's join has a
      // cancellation handler that locks the same mutex.
      cancel->emit(asio::cancellation_type::terminal);
    });
}

asio::awaitable<void> TaskGroup::join() {
  // An empty group ends the wait at once. A job spawned after the count reached zero is not waited
  // for, which is why an owner closes the group first.
  auto wait = detail::async_wait(
      state_, [](State& s) { return s.running == 0; }, [](State&) {}, asio::use_awaitable);
  co_await std::move(wait);
}

std::size_t TaskGroup::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

}  // namespace kelo::async
