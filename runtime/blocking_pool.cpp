/*
 * Runs queued work on threads started on demand, with the queue, the list of running steps and the
 * counters guarded by one mutex. A submitted step goes into the queue, and either a new thread
 * starts or an idle one is woken; a worker moves the step to the running list and runs it
 * unlocked. Abandoning flags the step in whichever of the two lists holds it, which can make room
 * for another thread. Closing lets the workers drain the queue before they end, then joins them.
 */
#include "runtime/blocking_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <fmt/format.h>

namespace kelo::async {

namespace {

struct Work {
  std::uint64_t id = 0;
  std::string name;
  std::function<void(std::stop_token)> body;
  bool abandoned = false;
};

struct Running {
  std::uint64_t id = 0;
  std::string name;
  bool abandoned = false;
};

}  // namespace

struct BlockingPool::Impl {
  std::size_t size = 0;
  std::size_t most = 0;

  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable thread_ended;
  std::deque<Work> queue;
  std::vector<std::thread> threads;
  // Threads inside the wait in `worker`, including those notified but not yet awake.
  std::size_t idle = 0;
  std::size_t ended = 0;
  // Set by the first `join_until`, even one that times out; `joined` follows only once every
  // worker has ended.
  bool closing = false;
  bool joined = false;
  std::uint64_t next_step = 0;
  std::vector<Running> running;
  std::size_t abandoned_running = 0;  // running steps nobody waits for any more
  std::stop_source stop;  // asks every step to stop

  void worker();
  // Starts a thread when queued work finds none idle, the threads that work for a waiter are
  // below the size and the threads in all below the most. Under the mutex.
  void start_thread_if_needed();
};

void BlockingPool::Impl::start_thread_if_needed() {
  // Compares with the queue length because a notified thread still counts as idle: with one idle
  // thread, a second quick submit makes 2 > 1 and starts another.
  if (queue.size() <= idle) return;
  // Each abandoned running step occupies one of the threads, so the subtraction cannot wrap. With
  // size 2 and two busy threads, one of them abandoned, 2 - 1 = 1 leaves room for a third.
  if (threads.size() - abandoned_running >= size || threads.size() >= most) return;
  try {
    threads.emplace_back([this] { worker(); });
  } catch (const std::system_error&) {
    // The threads already there take the work in turn.
  }
}

void BlockingPool::Impl::worker() {
  // Named for whoever lists the process's threads (a debugger, a test counting them).
  pthread_setname_np(pthread_self(), thread_name);
  std::unique_lock lock(mutex);
  for (;;) {
    if (queue.empty()) {
      // Reached only with an empty queue, so work queued before closing still runs.
      if (closing) break;
      ++idle;
      work_ready.wait(lock, [&] { return !queue.empty() || closing; });
      --idle;
      continue;
    }
    Work work = std::move(queue.front());
    queue.pop_front();
    const std::uint64_t id = work.id;
    // Done under the same lock as the pop, so `abandon` finds the step in one list or the other.
    // The flag carries over a step abandoned while queued.
    running.push_back(Running{id, std::move(work.name), work.abandoned});
    if (work.abandoned) ++abandoned_running;
    const std::stop_token token = stop.get_token();
    lock.unlock();
    // Nothing here catches, so a body that throws ends the process; `run` turns exceptions into a
    // result inside the body.
    work.body(token);
    work.body = nullptr;  // release what the step held before taking the lock again
    lock.lock();
    // Searched again by id, since other workers may have added or erased entries meanwhile.
    const auto it = std::find_if(running.begin(), running.end(), [id](const Running& r) { return r.id == id; });
    // Reads the entry, not `work`: the step may have been abandoned while it ran.
    if (it->abandoned) --abandoned_running;
    running.erase(it);
  }
  ++ended;
  thread_ended.notify_all();
}

BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_shared<Impl>()) {
  impl_->size = threads == 0 ? 1 : threads;
  // A size above the cap raises it: 600 gives 600, while 32 gives 512.
  impl_->most = std::max(impl_->size, most_threads);
}

BlockingPool::~BlockingPool() { join(); }

tl::expected<BlockingPool::StepId, std::string> BlockingPool::submit(std::string name,
                                                                     std::function<void(std::stop_token)> work) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->joined) return tl::unexpected(fmt::format("{}: the launcher is closing", name));
  const bool hanging = std::any_of(impl_->running.begin(), impl_->running.end(),
                                   [&](const Running& r) { return r.abandoned && r.name == name; });
  if (hanging) return tl::unexpected(fmt::format("{}: an earlier run still has not ended", name));
  const StepId id = impl_->next_step++;
  impl_->queue.push_back(Work{id, std::move(name), std::move(work), false});
  const std::size_t before = impl_->threads.size();
  impl_->start_thread_if_needed();
  // A new thread looks at the queue before it waits, so only an idle one needs the notification.
  if (impl_->threads.size() == before) impl_->work_ready.notify_one();
  return id;
}

void BlockingPool::abandon(StepId id) { abandon_step(*impl_, id); }

void BlockingPool::abandon_step(Impl& impl, StepId id) {
  std::lock_guard lock(impl.mutex);
  for (auto& r : impl.running) {
    if (r.id != id) continue;
    if (!r.abandoned) {
      r.abandoned = true;
      ++impl.abandoned_running;
      // Its thread no longer counts: queued work may take a new one.
      if (!impl.joined && !impl.closing) impl.start_thread_if_needed();
    }
    return;
  }
  for (auto& w : impl.queue)
    if (w.id == id) w.abandoned = true;
}

void BlockingPool::request_stop() { impl_->stop.request_stop(); }

bool BlockingPool::join_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(impl_->mutex);
  if (impl_->joined) return true;
  impl_->closing = true;
  impl_->stop.request_stop();
  impl_->work_ready.notify_all();
  const auto all_ended = [&] { return impl_->ended == impl_->threads.size(); };
  // The maximum time point means no deadline. On a timeout the threads stay owned here, so a later
  // call can wait again.
  if (deadline == std::chrono::steady_clock::time_point::max()) impl_->thread_ended.wait(lock, all_ended);
  else if (!impl_->thread_ended.wait_until(lock, deadline, all_ended)) return false;
  impl_->joined = true;
  std::vector<std::thread> threads = std::move(impl_->threads);
  impl_->threads.clear();
  lock.unlock();
  // Each has left its loop: the joins return at once.
  for (auto& thread : threads) thread.join();
  return true;
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->joined ? 0 : impl_->threads.size();
}

std::vector<std::string> BlockingPool::running_steps() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> names;
  for (const auto& step : impl_->running) names.push_back(step.name);
  return names;
}

namespace detail {

// Rethrows to recover the exception's type, so `error` must not be null. A step "catalog" that
// threw "disk full" gives "catalog ended abnormally: disk full".
std::string abnormal_end_text(const std::string& name, std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return fmt::format("{} ended abnormally: {}", name, e.what());
  } catch (...) {
    return fmt::format("{} ended abnormally: unknown error", name);
  }
}

}  // namespace detail

}  // namespace kelo::async
