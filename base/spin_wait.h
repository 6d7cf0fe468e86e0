// Waiting awake for something that is about to happen.
#pragma once

#include <atomic>
#include <chrono>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvex {

// One step of a busy wait: tells the processor that this thread only waits,
// so that the other thread on its core runs faster meanwhile.
inline void PauseOnce() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

// Returns once `done()` is true or `deadline` has passed. Threads that work
// on one piece together end within microseconds of each other, and a thread
// that sleeps until woken is woken late where an idle virtual processor
// must be woken first (tens to hundreds of microseconds on the machines
// this was measured on): the waiter spins a short while before it sleeps.
template <class Done>
void SpinUntil(Done done, std::chrono::steady_clock::time_point deadline) {
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    PauseOnce();
  }
}

// Counts `count` down by one; the step that reaches 0 wakes the threads in
// WaitUntilZero. Sequentially consistent, as its callers' counts may also
// go up (a thread entering) against a flag that stops them.
inline void CountDown(std::atomic<int>& count) {
  if (count.fetch_sub(1) == 1) count.notify_all();
}

// Returns once `count` is 0: awake for at most `awake` first (the threads
// counted are mostly about to be done), then asleep until CountDown wakes
// it.
inline void WaitUntilZero(std::atomic<int>& count,
                          std::chrono::steady_clock::duration awake) {
  SpinUntil([&count] { return count.load() == 0; },
            std::chrono::steady_clock::now() + awake);
  for (int left = count.load(); left != 0; left = count.load()) {
    count.wait(left);
  }
}

}  // namespace tarvex
