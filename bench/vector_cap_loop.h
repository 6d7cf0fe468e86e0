// The loop whose throughput caps what more threads can gain on this machine
// (bench/vector_cap.cpp): byte loads from the first-level cache, compares and
// counts, the vectorised scan's kind of work.
#pragma once

namespace tarvex::bench {

// Seconds that `threads` copies of the loop take when they start together,
// one a thread (about 7 ms for one copy on a Zen 5 core). The threads are
// started before the clock starts.
double CopiesAtOnce(int threads);

}  // namespace tarvex::bench
