// A fixed set of threads for the parts of a sweep, started once per run. Internal to the engine.
#ifndef TORVANE_ENGINE_PARALLEL_POOL_H_
#define TORVANE_ENGINE_PARALLEL_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace torvane::internal {

class WorkerPool {
 public:
  // Starts parts - 1 threads; the caller's thread is part 0. Throws std::system_error when a
  // thread cannot be started (the ones started are joined first).
  explicit WorkerPool(int32_t parts);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int32_t parts() const { return parts_; }

  // Runs job(p) for every part p at once and returns when all have returned. Inside a job,
  // EndRound() waits until every part has reached it and runs `round_end` (once, on one of the
  // threads, while all wait) before any goes on. The jobs must not throw.
  void Run(const std::function<void(int32_t part)>& job, std::function<void()> round_end = {});
  void EndRound();

  // Runs `rounds` rounds of job(round, part) on every part, and `round_end` once after every
  // round, while all threads wait. The jobs must not throw.
  void RunRounds(int32_t rounds, const std::function<void(int32_t round, int32_t part)>& job,
                 const std::function<void()>& round_end);

  // Runs `steps` steps of job(step, chain) on every chain c of `lags.size()` chains, each on
  // whichever thread is free: chain c's step j starts once its step j - 1 has finished and
  // chain (c - 1) mod chains has finished step j - lags[c] (none when that is below 0), and
  // no two steps of a chain run at once. With more chains than threads a thread never waits
  // for one late chain while another chain's step is ready, so a step that takes longer than
  // the rest holds up only the chains that follow it. For schedules where chain c's step j
  // reads what chain c - 1 left in its step j - lags[c] and nothing another chain writes
  // meanwhile. The jobs must not throw.
  void RunChains(int32_t steps, const std::vector<int32_t>& lags,
                 const std::function<void(int32_t step, int32_t chain)>& job);

 private:
  void Work(int32_t part);

  int32_t parts_;
  std::vector<std::thread> threads_;
  // The round barrier: the parts still to arrive, and the number of rounds ended. A part that
  // arrives early spins a little before it sleeps: a sleeping thread is woken only when the
  // scheduler next gives it a core, which on a busy machine costs a round a time slice.
  alignas(64) std::atomic<int32_t> arriving_;
  alignas(64) std::atomic<uint32_t> rounds_ended_{0};
  std::function<void()> round_end_;
  const std::function<void(int32_t)>* job_ = nullptr;
  // RunChains: every chain's steps finished and whether a thread holds it, each on a line of
  // its own, and the steps taken and finished in all.
  struct alignas(64) Chain {
    std::atomic<int32_t> finished{0};
    std::atomic<bool> held{false};
  };
  std::vector<Chain> chains_;
  alignas(64) std::atomic<int32_t> chain_steps_taken_{0};
  alignas(64) std::atomic<int32_t> chain_steps_finished_{0};

  alignas(64) std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  uint64_t generation_ = 0;  // one more for every Run
  int32_t running_ = 0;      // worker threads still in the current job
  bool quit_ = false;
};

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_PARALLEL_POOL_H_
