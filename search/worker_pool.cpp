#include "search/worker_pool.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/spin_wait.h"

namespace tarvex {
namespace {

// Locks `mutex`, trying awake a while first: the threads awake for a task
// hold it for a few instructions at a time, and a thread that blocks on a
// held mutex is woken as late as one that sleeps.
void LockAwake(std::mutex& mutex) {
  for (int attempt = 0; attempt < 256; ++attempt) {
    if (mutex.try_lock()) return;
    PauseOnce();
  }
  mutex.lock();
}

constexpr std::uint64_t kAllTaken = ~std::uint64_t{0};

}  // namespace

WorkerPool::WorkerPool() {
  for (TakenWord& word : taken_) {
    word.bits.store(kAllTaken, std::memory_order_relaxed);
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, or a thread between its test and its sleep could miss the wake-up and
    // never be joined.
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::EnsureThreads(int count) {
  while (static_cast<int>(threads_.size()) < count) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++threadCount_;
    }
    try {
      const int own = static_cast<int>(threads_.size()) + 1;
      threads_.emplace_back([this, own] { Work(own); });
      ownedTasks_.store(own, std::memory_order_release);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      --threadCount_;
      throw;
    }
  }
}

std::future<void> WorkerPool::Run(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  LockAwake(mutex_);
  resting_.store(false, std::memory_order_relaxed);
  queue_.push_back(std::move(packaged));
  queued_.fetch_add(1, std::memory_order_release);
  // A thread awake takes the task without being woken; a sleeping one may
  // find it taken and sleep again.
  const bool wake = sleeping_ > 0;
  mutex_.unlock();
  if (wake) wake_.notify_one();
  return done;
}

void WorkerPool::RunTogether(int count, const std::function<void(int)>& task) {
  if (count <= 1) {
    if (count == 1) task(0);
    return;
  }
  if (count > kMostTogether) {
    throw std::invalid_argument("more tasks than RunTogether runs at once");
  }
  const std::lock_guard<std::mutex> turn(togetherTurn_);
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
  togetherTask_ = &task;
  togetherFailures_ = &failures;
  togetherUnfinished_.store(count - 1, std::memory_order_relaxed);
  // Stored only where it changes: the threads awake read it all the time.
  if (resting_.load(std::memory_order_relaxed)) {
    resting_.store(false, std::memory_order_relaxed);
  }
  togetherCount_.store(count, std::memory_order_relaxed);
  const int words = std::min(count, kTakenWords);
  for (int w = 0; w < words; ++w) {
    // Tasks w, w + kTakenWords, ... below count.
    const int tasksInWord = (count - w + kTakenWords - 1) / kTakenWords;
    std::uint64_t bits = tasksInWord == 64 ? 0 : kAllTaken << tasksInWord;
    if (w == 0) bits |= 1;  // task 0 is the calling thread's
    taken_[static_cast<std::size_t>(w)].bits.store(bits,
                                                   std::memory_order_release);
  }
  // A thread going to sleep checks for tasks under the lock: it either sees
  // them or is counted asleep here.
  LockAwake(mutex_);
  // All of them, with one system call: a thread woken for another's task
  // would leave it to its owner.
  const bool wake = sleeping_ > 0;
  if (wake) ++wakeRound_;
  mutex_.unlock();
  if (wake) wake_.notify_all();
  try {
    task(0);
  } catch (...) {
    failures[0] = std::current_exception();
  }
  while (RunTogetherTask(0)) {
  }
  WaitUntilZero(togetherUnfinished_, std::chrono::milliseconds(1));
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

bool WorkerPool::TogetherTaskOpen(int own) const {
  if (own > kMostTogether) return false;
  const std::uint64_t bit = std::uint64_t{1} << (own / kTakenWords);
  return (taken_[static_cast<std::size_t>(own % kTakenWords)].bits.load(
              std::memory_order_relaxed) &
          bit) == 0;
}

int WorkerPool::TakeTogetherTask(int own) {
  const auto take = [this](int w, std::uint64_t bit) {
    const std::uint64_t before =
        taken_[static_cast<std::size_t>(w)].bits.fetch_or(
            bit, std::memory_order_acquire);
    return (before & bit) != 0 ? before : std::uint64_t{0};  // 0: taken
  };
  if (TogetherTaskOpen(own) &&
      take(own % kTakenWords, std::uint64_t{1} << (own / kTakenWords)) == 0) {
    return own;
  }
  // A count left from the call before only reads words all taken, or
  // fewer words than the call's: the calling thread then takes their tasks.
  const int words =
      std::min(togetherCount_.load(std::memory_order_relaxed), kTakenWords);
  for (int w = 0; w < words; ++w) {
    std::uint64_t free = ~taken_[static_cast<std::size_t>(w)].bits.load(
        std::memory_order_acquire);
    if (free == 0) continue;
    if (own != 0) {
      // A pool thread leaves the tasks of the pool's other threads to them
      // and the calling thread: one that took another's task while the
      // call's tasks were being given, before its own was there, left its
      // own to the other, which had seen its own taken and slept, while
      // task 0 waited for both. Tasks 1 to owned have a thread; word w
      // holds tasks w, w + kTakenWords, ... Read after the word: a call's
      // words are given after the threads for its tasks were started.
      const int owned = ownedTasks_.load(std::memory_order_acquire);
      if (w <= owned) {
        const int ownedInWord = (owned - w) / kTakenWords + 1;
        free &= ownedInWord >= 64 ? 0 : kAllTaken << ownedInWord;
      }
    }
    while (free != 0) {
      const int b = __builtin_ctzll(free);
      const std::uint64_t bit = std::uint64_t{1} << b;
      const std::uint64_t before = take(w, bit);
      if (before == 0) return w + kTakenWords * b;
      free &= ~before;
    }
  }
  return -1;
}

bool WorkerPool::RunTogetherTask(int own) {
  const int next = TakeTogetherTask(own);
  if (next < 0) return false;
  try {
    (*togetherTask_)(next);
  } catch (...) {
    (*togetherFailures_)[static_cast<std::size_t>(next)] =
        std::current_exception();
  }
  // The last access to the call's data: it may return from here on.
  CountDown(togetherUnfinished_);
  return true;
}

std::packaged_task<void()> WorkerPool::PopLocked() {
  std::packaged_task<void()> task = std::move(queue_.front());
  queue_.pop_front();
  queued_.fetch_sub(1, std::memory_order_relaxed);
  return task;
}

bool WorkerPool::TakeAwake(int own, std::packaged_task<void()>& task) {
  bool taken = false;
  SpinUntil(
      [this, own, &task, &taken] {
        if (stopping_.load(std::memory_order_relaxed) ||
            resting_.load(std::memory_order_relaxed) || TogetherTaskOpen(own)) {
          return true;
        }
        if (queued_.load(std::memory_order_acquire) == 0 ||
            !mutex_.try_lock()) {
          return false;
        }
        if (!queue_.empty()) {
          task = PopLocked();
          taken = true;
        }
        mutex_.unlock();
        return taken;
      },
      std::chrono::steady_clock::now() + kAwakeAfterTask);
  return taken;
}

void WorkerPool::Rest() {
  resting_.store(true, std::memory_order_relaxed);
  std::unique_lock<std::mutex> lock(mutex_);
  allAsleep_.wait(
      lock, [this] { return sleeping_ == threadCount_ && queue_.empty(); });
}

void WorkerPool::Work(int own) {
  // Whether RunTogether's last wake-up woke this thread.
  bool wokenForCall = false;
  for (;;) {
    if (RunTogetherTask(own)) {
      wokenForCall = false;
      continue;
    }
    std::packaged_task<void()> task;
    // RunTogether wakes every sleeping thread; one whose own task is not in
    // the call has nothing to wait for awake, and would only spin.
    const bool outsideCall =
        wokenForCall && own >= togetherCount_.load(std::memory_order_relaxed);
    wokenForCall = false;
    if (outsideCall || (!TakeAwake(own, task) && !TogetherTaskOpen(own))) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (++sleeping_ == threadCount_) {
        allAsleep_.notify_all();
      }
      // A thread woken for a call with its task in it stays awake for the
      // next call even where the calling thread took its task first:
      // otherwise, where the calling thread takes the tasks before the woken
      // ones arrive (short calls), they would sleep through every call, each
      // call paying for their wake-up, and one arriving late holding rows
      // the calling thread then waits for.
      const std::uint64_t round = wakeRound_;
      wake_.wait(lock, [this, own, round] {
        return stopping_ || !queue_.empty() || TogetherTaskOpen(own) ||
               wakeRound_ != round;
      });
      --sleeping_;
      if (!queue_.empty()) {
        task = PopLocked();
      } else if (stopping_) {
        return;  // nothing left
      } else {
        wokenForCall = true;
      }
      // Otherwise RunTogether woke it: take one of its tasks, if none has
      // taken them all meanwhile (they are taken without the lock), or wait
      // awake for the next.
    }
    if (task.valid()) task();
  }
}

}  // namespace tarvex
