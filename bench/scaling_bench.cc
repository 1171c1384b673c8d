// Sampler and thread scaling: for every K, sampler and thread count, an estimation run over the
// generated corpus, with tokens per second over iterations 1-10 and 41-50 (sweeps only, no
// saving) and the training log-likelihood per token at the end, side by side with the
// one-thread dense sampler of the same K.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/likelihood_model.h"
#include "engine/sampler.h"
#include "engine/topic_model.h"
#include "run/run.h"
#include "run/tasks.h"
#include "util/output.h"

namespace {

constexpr char kUsage[] =
    "Usage: scaling_bench [--k 20,100,1000] [--threads 1,2,4,8,15] [--dense 0|1] [--sparse 0|1]\n"
    "                     [--mh 0|1] [--iters N] [--sampler-seed N] [corpus flags]\n"
    "Runs N iterations (default 200) of estimation for every K, sampler (dense and sparse, each\n"
    "on unless --dense 0 or --sparse 0; mh with --mh 1) and thread count and prints tokens per\n"
    "second over iterations 1-10 and 41-50, over 41-50 per second of the process's CPU time,\n"
    "and the log-likelihood per token after the last iteration.\n"
    "The corpus defaults to 33,333 documents, 5,000,000 tokens, a\n"
    "16,247-word vocabulary and 50 true topics. alpha is 50 / K, beta 0.1.\n";

// CLOCK_PROCESS_CPUTIME_ID adds up the CPU time of all the process's threads, so only differences
// between two readings mean anything, and they can exceed wall time: four threads busy for one
// second advance it by about four.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Rates are plain tokens per second, and main divides them by 1e6 for printing. A late rate of 0
// means the run ended before iteration 41.
struct Result {
  double early = 0.0;  // tokens/s over iterations 1-10
  double late = 0.0;   // tokens/s over iterations 41-50
  // Tokens per second of the process's CPU time over iterations 41-50: with several threads,
  // what the sampling itself costs, whatever else the machine runs meanwhile.
  double late_cpu = 0.0;
  double log_likelihood = 0.0;
};

// Runs one chain from set-up to its final likelihood. Each call builds a new TaskRun from the same
// seed, so a case takes no model or random state from the one before. Returns nullopt when the
// set-up or the making of the sampler reports a non-zero code.
std::optional<Result> Measure(const std::string& dir, int32_t k, int32_t sampler, int32_t threads,
                              int32_t iterations, uint32_t seed) {
  using namespace torvane;
  auto run = std::make_unique<TaskRun>();
  run->settings.dir = dir;
  run->settings.dfile = "corpus.dat";
  run->settings.ntopics = k;
  run->settings.alpha = 50.0 / k;
  run->settings.beta = 0.1;
  run->settings.seed = seed;
  run->settings.sampler = {sampler, threads};
  if (SetUpEstimation(*run) != 0) return std::nullopt;
  TopicModel& model = run->model;
  // Declared after run, so it is destroyed first, while the model and random state it was made
  // with still exist.
  std::unique_ptr<Sampler> chain;
  if (MakeEstimationSampler(model, run->settings.sampler, run->random, &chain) != 0) {
    return std::nullopt;
  }
  // The rates count the whole corpus once per sweep. The sum is 64-bit because it is multiplied by
  // the iteration count before any division.
  int64_t tokens = 0;
  for (int32_t total : model.trained.doc_total) tokens += total;

  Result result;
  double early_seconds = 0.0;
  double late_seconds = 0.0;
  double late_cpu_seconds = 0.0;
  for (int32_t i = 1; i <= iterations; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = ProcessCpuSeconds();
    chain->Sweep();
    const double seconds = bench::SecondsSince(start);
    if (i <= 10) early_seconds += seconds;
    // The CPU clock is read again only inside this window, and after the wall time has been taken,
    // so the extra call adds nothing to the wall figures.
    if (i >= 41 && i <= 50) {
      late_seconds += seconds;
      late_cpu_seconds += ProcessCpuSeconds() - cpu_start;
    }
  }
  const int32_t early_count = std::min(iterations, 10);
  // Iterations that really fell into 41-50: 200 gives min(200, 50) - 40 = 10, 45 gives 5, and 30
  // gives -10, raised to 0, which makes the lines below skip the division.
  const int32_t late_count = std::max(0, std::min(iterations, 50) - 40);
  result.early = early_count > 0 ? tokens * early_count / early_seconds : 0.0;
  result.late = late_count > 0 ? tokens * late_count / late_seconds : 0.0;
  result.late_cpu = late_count > 0 ? tokens * late_count / late_cpu_seconds : 0.0;
  // The likelihood is computed from the model, not from the chain, so the chain has to sync its
  // tables first. Both calls stay outside the timed sweeps.
  chain->SyncTables();
  result.log_likelihood = TrainingLogLikelihoodPerToken(model).value_or(0.0);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace torvane;
  bench::Flags flags;
  std::vector<std::string> known = bench::kCorpusFlags;
  for (const char* name : {"k", "threads", "dense", "sparse", "mh", "iters", "sampler-seed"}) {
    known.push_back(name);
  }
  // Exit code 2 stands for a bad command line or bad corpus options, 1 for a run that could not be
  // set up.
  if (!flags.Parse(argc, argv) || !flags.OnlyKnown(known)) return 2;
  if (flags.help()) {
    std::printf("%s%s", kUsage, bench::kCorpusFlagsHelp);
    return 0;
  }
  const std::vector<int32_t> ks = flags.GetList("k", {20, 100, 1000});
  const std::vector<int32_t> thread_counts = flags.GetList("threads", {1, 2, 4, 8, 15});
  // At least one iteration, so that the early rate has a sweep to divide by.
  const int32_t iterations = std::max(1, flags.Get("iters", 200));
  const uint32_t seed = flags.Get<uint32_t>("sampler-seed", 1);
  std::vector<int32_t> samplers;
  if (flags.Get("dense", 1) != 0) samplers.push_back(kSamplerDense);
  if (flags.Get("sparse", 1) != 0) samplers.push_back(kSamplerSparse);
  if (flags.Get("mh", 0) != 0) samplers.push_back(kSamplerMh);

  synthetic::CorpusOptions options;
  // These figures replace the struct's own defaults and then serve as the fallbacks below, so a
  // flag that is given wins over them.
  options.docs = 33333;
  options.tokens = 5000000;
  options.vocab = 16247;
  options.topics = 50;
  options.docs = flags.Get("docs", options.docs);
  options.tokens = flags.Get("tokens", options.tokens);
  options.vocab = flags.Get("vocab", options.vocab);
  options.topics = flags.Get("topics", options.topics);
  options.seed = flags.Get("seed", options.seed);
  if (std::string problem = synthetic::CheckOptions(options); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 2;
  }
  bench::ScratchFolder folder;
  bench::WriteCorpus(options, folder.path() + "corpus.dat");
  SetMessageSink([](std::string_view) {});  // the set-up's lines would drown the figures

  std::printf(
      "%d iterations; M tokens/s over iterations 1-10 and 41-50; log-likelihood per "
      "token after the last iteration; ratios to the one-thread dense sampler\n",
      iterations);
  for (int32_t k : ks) {
    // Starts empty for every K, since rates and likelihoods of different K are not compared.
    std::optional<Result> reference;
    for (int32_t sampler : samplers) {
      for (int32_t threads : thread_counts) {
        std::optional<Result> result =
            Measure(folder.path(), k, sampler, threads, iterations, seed);
        if (!result) {
          std::fprintf(stderr, "K=%d: the run could not be set up\n", k);
          return 1;
        }
        // Dense comes first in samplers, so the sparse and mh rows find the reference already set.
        // Rows printed before it carry no ratio: with --threads 2,1 that is the two-thread dense
        // row, and with --dense 0 it is all of them.
        if (sampler == kSamplerDense && threads == 1) reference = result;
        std::printf("K=%-5d %-6s %2d threads: %8.2f %8.2f M tokens/s (%6.2f per CPU s)   LL %.5f",
                    k,
                    sampler == kSamplerDense    ? "dense"
                    : sampler == kSamplerSparse ? "sparse"
                                                : "mh",
                    threads, result->early / 1e6, result->late / 1e6, result->late_cpu / 1e6,
                    result->log_likelihood);
        // The late rate is above 0 only from 41 iterations on, so shorter runs print no
        // comparison.
        if (reference && reference->late > 0.0) {
          // Dividing by the negated reference keeps the sign readable, as log-likelihoods are
          // negative: -7.9 against -8.0 gives 100 * 0.1 / 8.0 = +1.250%, and plus means better.
          std::printf("   x%.2f late, LL %+.3f%%", result->late / reference->late,
                      100.0 * (result->log_likelihood - reference->log_likelihood) /
                          -reference->log_likelihood);
        }
        std::printf("\n");
        // Shows each row as soon as its run ends, even when the output goes to a pipe or a file.
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
