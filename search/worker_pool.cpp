#include "search/worker_pool.h"

#include <utility>

#include "imaging/spin_wait.h"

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

}  // namespace

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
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
      threads_.emplace_back([this] { Work(); });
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

std::packaged_task<void()> WorkerPool::PopLocked() {
  std::packaged_task<void()> task = std::move(queue_.front());
  queue_.pop_front();
  queued_.fetch_sub(1, std::memory_order_relaxed);
  return task;
}

bool WorkerPool::TakeAwake(std::packaged_task<void()>& task) {
  bool taken = false;
  SpinUntil(
      [this, &task, &taken] {
        if (stopping_.load(std::memory_order_relaxed) ||
            resting_.load(std::memory_order_relaxed)) {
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

void WorkerPool::Work() {
  for (;;) {
    std::packaged_task<void()> task;
    if (!TakeAwake(task)) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (++sleeping_ == threadCount_) {
        allAsleep_.notify_all();
      }
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --sleeping_;
      if (queue_.empty()) return;  // stopping, nothing left
      task = PopLocked();
    }
    task();
  }
}

void WaitForAll(std::vector<std::future<void>>& started) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  for (std::future<void>& one : started) {
    SpinUntil(
        [&one] {
          return one.wait_for(std::chrono::seconds(0)) ==
                 std::future_status::ready;
        },
        deadline);
    one.get();
  }
}

}  // namespace tarvex
