#include "engine/parallel_pool.h"

#include <system_error>
#include <utility>

namespace torvane::internal {

WorkerPool::WorkerPool(int32_t parts)
    : parts_(parts), round_barrier_(parts > 0 ? parts : 1, RoundEnd{this}) {
  try {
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

void WorkerPool::RunRounds(int32_t rounds, int32_t blocks,
                           const std::function<void(int32_t, int32_t)>& job,
                           const std::function<void()>& round_end) {
  // Thread p takes block p first, round after round, so a block's documents stay in the cache
  // of the core that sampled them last; blocks past the threads go to whichever is free first.
  next_block_.store(parts_, std::memory_order_relaxed);
  Run(
      [&](int32_t part) {
        for (int32_t round = 0; round < rounds; ++round) {
          if (part < blocks) job(round, part);
          for (;;) {
            const int32_t block = next_block_.fetch_add(1, std::memory_order_relaxed);
            if (block >= blocks) break;
            job(round, block);
          }
          EndRound();
        }
      },
      [&] {
        // Every thread waits at the barrier while this runs, so no block of the next round has
        // been taken yet.
        if (round_end) round_end();
        next_block_.store(parts_, std::memory_order_relaxed);
      });
}

void WorkerPool::Work(int32_t part) {
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(int32_t)>* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      job = job_;
    }
    (*job)(part);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) done_.notify_one();
  }
}

}  // namespace torvane::internal
