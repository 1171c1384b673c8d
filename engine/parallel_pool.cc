/*
 * Keeps a set of threads that sleep between jobs, and offers three ways to use them: one job per
 * part, rounds closed by a barrier, and chains of steps that wait on their neighbour. RunRounds
 * and RunChains are both built on Run, which publishes a job under the mutex, takes part 0 itself
 * and returns when the workers are done. The barrier and the chain schedule use atomics instead of
 * the mutex. One pool holds one job at a time, so calls to Run must not overlap.
 */
#include "engine/parallel_pool.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace torvane::internal {

WorkerPool::WorkerPool(int32_t parts) : parts_(parts), arriving_(parts > 0 ? parts : 1) {
  try {
    // The threads started so far must be joined before the rethrow: the destructor does not run
    // for a constructor that throws, and destroying a joinable std::thread ends the program.
    for (int32_t p = 1; p < parts_; ++p) threads_.emplace_back(&WorkerPool::Work, this, p);
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  {
    // The lock is released before the joins, because a worker needs it to wake and see quit_.
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  start_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Run(const std::function<void(int32_t)>& job, std::function<void()> round_end) {
  round_end_ = std::move(round_end);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A pointer to the caller's job is enough, as Run does not return while a worker is still in
    // it.
    job_ = &job;
    running_ = parts_ - 1;
    ++generation_;
  }
  start_.notify_all();
  job(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
  job_ = nullptr;
}

namespace {

inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Returns once reached(counter) holds: about a tenth of a millisecond of spinning, then sleep
// on the counter until a store that makes it hold.
template <typename T, typename Reached>
void SpinThenWait(const std::atomic<T>& counter, const Reached& reached) {
  constexpr auto kSpinFor = std::chrono::microseconds(100);
  const auto start = std::chrono::steady_clock::now();
  for (int32_t spin = 1;; ++spin) {
    if (reached(counter.load(std::memory_order_acquire))) return;
    SpinPause();
    // The clock is read once in 64 spins to keep the loop cheap.
    if (spin % 64 == 0 && std::chrono::steady_clock::now() - start > kSpinFor) {
      // wait returns at once if the counter no longer equals seen, so a store between the load and
      // the wait is not missed.
      for (T seen = counter.load(std::memory_order_acquire); !reached(seen);
           seen = counter.load(std::memory_order_acquire)) {
        counter.wait(seen, std::memory_order_acquire);
      }
      return;
    }
  }
}

}  // namespace

void WorkerPool::EndRound() {
  // Read before the arrival is counted. Afterwards the last part might already have ended the
  // round, and this part would wait for the next one.
  const uint32_t round = rounds_ended_.load(std::memory_order_acquire);
  if (arriving_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The last part: the round's end runs while every other part waits.
    if (round_end_) round_end_();
    // Reset before the round is published: a released part may reach its next EndRound at once and
    // count down from this value. The release store below makes it visible.
    arriving_.store(parts_ > 0 ? parts_ : 1, std::memory_order_relaxed);
    rounds_ended_.store(round + 1, std::memory_order_release);
    rounds_ended_.notify_all();
    return;
  }
  // Testing for a difference, not for a larger number, still works when the counter wraps.
  SpinThenWait(rounds_ended_, [round](uint32_t ended) { return ended != round; });
}

void WorkerPool::RunRounds(int32_t rounds, const std::function<void(int32_t, int32_t)>& job,
                           const std::function<void()>& round_end) {
  Run(
      [&](int32_t part) {
        for (int32_t round = 0; round < rounds; ++round) {
          job(round, part);
          EndRound();
        }
      },
      round_end);
}

void WorkerPool::RunChains(int32_t steps, const std::vector<int32_t>& lags,
                           const std::function<void(int32_t, int32_t)>& job) {
  const int32_t count = static_cast<int32_t>(lags.size());
  // Atomics cannot be copied or moved, so a new number of chains takes a new vector; otherwise the
  // old one is reused.
  if (static_cast<int32_t>(chains_.size()) != count) chains_ = std::vector<Chain>(count);
  // Set before the threads start: Run's lock orders these stores before every thread's loads.
  for (Chain& chain : chains_) {
    chain.finished.store(0, std::memory_order_relaxed);
    chain.held.store(false, std::memory_order_relaxed);
  }
  chain_steps_taken_.store(0, std::memory_order_relaxed);
  chain_steps_finished_.store(0, std::memory_order_relaxed);
  const int32_t total = count * steps;
  // Chain c's next step if it can start now, else -1.
  auto ready = [&](int32_t c) {
    if (chains_[static_cast<size_t>(c)].held.load(std::memory_order_relaxed)) return -1;
    const int32_t step = chains_[static_cast<size_t>(c)].finished.load(std::memory_order_acquire);
    if (step >= steps) return -1;
    // finished counts steps, so step j is done once it exceeds j. With lag 1, step 3 needs the
    // previous chain's step 2, hence a count of at least 3. Chain 0 follows the last chain, and a
    // lone chain waits for nobody.
    const int32_t needed = step - lags[static_cast<size_t>(c)];
    const int32_t previous = c > 0 ? c - 1 : count - 1;
    if (needed >= 0 && previous != c &&
        chains_[static_cast<size_t>(previous)].finished.load(std::memory_order_acquire) <= needed) {
      return -1;
    }
    return step;
  };
  Run([&](int32_t thread) {
    // Each thread looks first at the chains it would hold if there were no others.
    const int32_t home = count * thread / parts_;
    while (chain_steps_taken_.load(std::memory_order_acquire) < total) {
      // Taken before the scan: a step that finishes during it changes the counter, so the wait
      // below returns and the chains are looked at again.
      const int32_t seen = chain_steps_finished_.load(std::memory_order_acquire);
      // The ready chain furthest behind, so that the chains keep abreast.
      int32_t pick = -1;
      int32_t pick_step = steps;
      for (int32_t i = 0; i < count; ++i) {
        const int32_t c = (home + i) % count;
        const int32_t step = ready(c);
        if (step >= 0 && step < pick_step) {
          pick = c;
          pick_step = step;
        }
      }
      if (pick < 0) {
        SpinThenWait(chain_steps_finished_, [&](int32_t finished) {
          return finished != seen || chain_steps_taken_.load(std::memory_order_acquire) >= total;
        });
        continue;
      }
      Chain& chain = chains_[static_cast<size_t>(pick)];
      // The exchange lets one thread through; the others see true and scan again.
      if (chain.held.exchange(true, std::memory_order_acq_rel)) continue;
      // Another thread may have run the step between the look and the hold; what the step
      // waited for has only come nearer since.
      if (chain.finished.load(std::memory_order_acquire) != pick_step) {
        chain.held.store(false, std::memory_order_release);
        continue;
      }
      // Counted before the job runs, so threads with nothing left to take can leave while the last
      // steps are still running.
      chain_steps_taken_.fetch_add(1, std::memory_order_acq_rel);
      job(pick_step, pick);
      // finished goes up before the hold is dropped, so the next holder sees the new step. Its
      // release also hands the job's writes to the chain that follows.
      chain.finished.store(pick_step + 1, std::memory_order_release);
      chain.held.store(false, std::memory_order_release);
      // Raised last, so that a thread woken by it finds the chain already free and advanced.
      chain_steps_finished_.fetch_add(1, std::memory_order_acq_rel);
      chain_steps_finished_.notify_all();
    }
  });
}

void WorkerPool::Work(int32_t part) {
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(int32_t)>* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Comparing generations catches a job published before this thread began to wait, and keeps
      // it from running the same job twice.
      start_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      job = job_;
    }
    (*job)(part);
    // The job ran without the lock; it is retaken to count this worker out, and the last one wakes
    // Run.
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) done_.notify_one();
  }
}

}  // namespace torvane::internal
