// The small asynchronous toolkit the coordinator is built on, over Boost.Asio C++20 coroutines:
// a wake-up notifier, a first-come-first-served lock and counting semaphore, a latest-value cell
// and a task group.
//
// Every wait here is an Asio asynchronous operation that honours per-operation cancellation, so
// it can stand in `a || b`: when the other side wins, the wait leaves its queue at once. A waiter
// is always resumed by posting to its own executor, never inline under the owner's mutex, so
// `notify`, `release` and `publish` may be called from any thread (the GTK thread included).
//
// g++ 12 can destroy a temporary made inside a co_await expression twice (for example an
// argument converted to a by-value parameter of the awaited coroutine): build such arguments as
// named objects and co_await the moved operation.
//
// Tasks that use these waits must run on a strand (or a one-threaded context): Asio emits a
// cancellation on the task's executor, and a strand keeps it apart from the wait's resumption.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace kelo::async {

namespace asio = boost::asio;
using boost::system::error_code;

namespace detail {

// A completion handler of any type, moved in once and called once.
class AnyHandler {
 public:
  AnyHandler() = default;
  template <class H>
  explicit AnyHandler(H handler) : impl_(std::make_unique<Impl<H>>(std::move(handler))) {}
  void operator()(error_code ec) {
    auto impl = std::move(impl_);
    impl->call(ec);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(error_code ec) = 0;
  };
  template <class H>
  struct Impl final : Base {
    explicit Impl(H h) : handler(std::move(h)) {}
    void call(error_code ec) override { std::move(handler)(ec); }
    H handler;
  };
  std::unique_ptr<Base> impl_;
};

// One suspended wait: how to resume it, on which executor (holding work on it), and the
// cancellation slot it listens on.
struct Waiter {
  AnyHandler handler;
  asio::any_io_executor executor;
  asio::cancellation_slot slot;
};
using WaiterPtr = std::shared_ptr<Waiter>;

// Posts the waiter's completion to its own executor.
void resume(WaiterPtr waiter, error_code ec);

// The shared part of everything that has waiters. `Owner` types derive from it and add their
// own fields, all guarded by `mutex`.
struct WaitState {
  std::mutex mutex;
  std::deque<WaiterPtr> waiters;

  // Takes the first waiter out of the queue; null when nobody waits. Caller holds `mutex`.
  WaiterPtr pop_front();
  // Takes every waiter out of the queue. Caller holds `mutex`.
  std::deque<WaiterPtr> take_all();
};

// Starts a wait on `owner`. Under the owner's mutex, `ready(owner)` says whether the wait is
// over at once (and takes whatever it consumes); otherwise the waiter joins the queue until the
// owner resumes it. A cancelled waiter that is still queued leaves the queue, `on_cancel(owner)`
// runs under the mutex, and the wait ends with operation_aborted.
template <class Owner, class Ready, class OnCancel, class Token>
auto async_wait(std::shared_ptr<Owner> owner, Ready ready, OnCancel on_cancel, Token&& token) {
  return asio::async_initiate<Token, void(error_code)>(
      [owner = std::move(owner), ready = std::move(ready),
       on_cancel = std::move(on_cancel)](auto handler) mutable {
        auto waiter = std::make_shared<Waiter>();
        waiter->slot = asio::get_associated_cancellation_slot(handler);
        asio::any_io_executor executor = asio::get_associated_executor(handler);
        waiter->executor = asio::prefer(executor, asio::execution::outstanding_work.tracked);
        waiter->handler = AnyHandler(std::move(handler));
        {
          std::lock_guard lock(owner->mutex);
          if (!ready(*owner)) {
            owner->waiters.push_back(waiter);
            if (waiter->slot.is_connected()) {
              waiter->slot.assign([weak_owner = std::weak_ptr<Owner>(owner),
                                   weak_waiter = std::weak_ptr<Waiter>(waiter),
                                   on_cancel](asio::cancellation_type type) mutable {
                if (type == asio::cancellation_type::none) return;
                auto owner = weak_owner.lock();
                auto waiter = weak_waiter.lock();
                if (!owner || !waiter) return;
                {
                  std::lock_guard lock(owner->mutex);
                  auto& queue = owner->waiters;
                  auto it = std::find(queue.begin(), queue.end(), waiter);
                  if (it == queue.end()) return;  // already resumed: the resumption stands
                  queue.erase(it);
                  on_cancel(*owner);
                }
                resume(std::move(waiter), asio::error::operation_aborted);
              });
            }
            return;
          }
        }
        resume(std::move(waiter), {});
      },
      token);
}

}  // namespace detail

// Keeps at most one pending wake-up: a notification while nobody waits is stored and ends the
// next wait at once; several such notifications count as one. One waiter is woken per call.
class Notifier {
 public:
  Notifier();
  void notify();
  asio::awaitable<void> wait();
  // True when a wake-up is stored (for tests and diagnostics).
  bool pending() const;

 private:
  struct State : detail::WaitState {
    bool pending = false;
  };
  std::shared_ptr<State> state_;
};

// A counting semaphore whose permits go to waiters in arrival order. A permit is held by a
// `Permit` guard and given back when the guard ends, also when the task holding or awaiting it
// is cancelled.
class Semaphore {
  struct State : detail::WaitState {
    std::size_t available = 0;
    void release();  // hand the permit to the first waiter, or keep it
  };

 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    void release();
    bool held() const { return state_ != nullptr; }

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit Semaphore(std::size_t permits);
  asio::awaitable<Permit> acquire();
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<State> state_;
};

// An asynchronous lock held across awaits: one holder, granted in arrival order.
class AsyncLock {
 public:
  using Guard = Semaphore::Permit;
  AsyncLock() : semaphore_(1) {}
  asio::awaitable<Guard> lock() { return semaphore_.acquire(); }
  bool locked() const { return semaphore_.available() == 0; }

 private:
  Semaphore semaphore_;
};

// Holds one value of T. `publish` replaces it synchronously from any thread and wakes every
// waiting receiver; a receiver sees the newest value and skips the ones replaced meanwhile.
// The cell is the sending side: when it goes, the channel is closed and its receivers, once they
// have seen the last value, get none.
template <class T>
class LatestValue {
  struct State : detail::WaitState {
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    explicit State(T initial) : value(std::move(initial)) {}
  };

 public:
  explicit LatestValue(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
  LatestValue(LatestValue&& other) noexcept = default;
  LatestValue& operator=(LatestValue&&) = delete;
  LatestValue(const LatestValue&) = delete;
  LatestValue& operator=(const LatestValue&) = delete;
  ~LatestValue() {
    if (!state_) return;
    std::deque<detail::WaiterPtr> woken;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      woken = state_->take_all();
    }
    for (auto& waiter : woken) detail::resume(std::move(waiter), {});
  }

  void publish(T value) {
    modify([&](T& current) {
      current = std::move(value);
      return true;
    });
  }

  // Runs `change(value)` under the cell's lock; when it returns true the version advances and
  // the receivers wake. Returns what `change` returned.
  template <class F>
  bool modify(F&& change) {
    std::deque<detail::WaiterPtr> woken;
    bool changed = false;
    {
      std::lock_guard lock(state_->mutex);
      changed = change(state_->value);
      if (changed) {
        ++state_->version;
        woken = state_->take_all();
      }
    }
    for (auto& waiter : woken) detail::resume(std::move(waiter), {});
    return changed;
  }

  // Runs `look(value)` under the cell's lock and returns its answer.
  template <class F>
  auto inspect(F&& look) const {
    std::lock_guard lock(state_->mutex);
    return look(static_cast<const T&>(state_->value));
  }

  T get() const {
    return inspect([](const T& v) { return v; });
  }

  class Receiver {
   public:
    // Waits until a value newer than the last one seen is published; returns a copy of it, or
    // none when the channel closed with no newer value.
    asio::awaitable<std::optional<T>> changed() {
      auto state = state_;
      const std::uint64_t seen = seen_;
      co_await detail::async_wait(
          state, [seen](State& s) { return s.version != seen || s.closed; }, [](State&) {},
          asio::use_awaitable);
      std::lock_guard lock(state->mutex);
      if (state->version == seen_) co_return std::nullopt;
      seen_ = state->version;
      co_return state->value;
    }
    // The current value, marking it seen.
    T borrow_and_update() {
      std::lock_guard lock(state_->mutex);
      seen_ = state_->version;
      return state_->value;
    }

   private:
    friend class LatestValue;
    Receiver(std::shared_ptr<State> state, std::uint64_t seen) : state_(std::move(state)), seen_(seen) {}
    std::shared_ptr<State> state_;
    std::uint64_t seen_;
  };

  // A receiver that has seen the current value.
  Receiver subscribe() const {
    std::lock_guard lock(state_->mutex);
    return Receiver(state_, state_->version);
  }

 private:
  std::shared_ptr<State> state_;
};

// Joins a changing number of jobs: `join` ends when no job of the group is running, also when
// jobs were added while it waited. `close` ends them all: the owner of work that nobody may
// outlive (the launcher's exit) closes the group and then joins it.
class TaskGroup {
 public:
  TaskGroup();
  // Starts `job` on `executor`, which must be a strand (or a one-threaded context) for `close` to
  // reach it. An exception that escapes the job ends only that job. False, and the job dropped
  // unstarted, once the group is closed.
  bool spawn(const asio::any_io_executor& executor, asio::awaitable<void> job);
  // Turns every later job away and cancels every running one, from any thread: the wait a job is
  // in ends with operation_aborted, and so does every later wait of it, so its frame unwinds on
  // its own executor (its locals' destructors run there, as anywhere else in the job).
  void close();
  asio::awaitable<void> join();
  std::size_t running() const;

 private:
  struct Job {
    asio::any_io_executor executor;
    std::shared_ptr<asio::cancellation_signal> cancel;
  };
  struct State : detail::WaitState {
    std::size_t running = 0;
    bool closed = false;
    std::uint64_t next_job = 0;
    std::map<std::uint64_t, Job> jobs;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kelo::async
