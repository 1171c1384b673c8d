// Estimation speed: tokens per second of whole Gibbs sweeps over a generated corpus, for each
// number of topics asked for. Each K is set up as an estimation run (word map written, seeded
// initial topics), then swept as the estimation loop sweeps, without saving.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "bench/bench_support.h"
#include "engine/sampler.h"
#include "engine/topic_model.h"

namespace {

constexpr char kUsage[] =
    "Usage: sampler_bench [--k 20,100,1000] [--sweeps N] [--warmup N] [--alpha X] [--beta X]\n"
    "                     [--sampler-seed N] [corpus flags]\n"
    "Prints tokens per second of estimation sweeps at each K of --k: N timed sweeps (default 2)\n"
    "after the warm-up sweeps (default 1). alpha defaults to 50 / K as on the command line,\n"
    "beta to 0.1; the sampler's seed defaults to 1.\n";

// One sweep over every token, in the order the estimation loop takes them.
void Sweep(torvane::TopicModel& model) {
  const auto& docs = model.train_corpus->docs;
  for (int32_t m = 0; m < model.ndocs; ++m) {
    const int32_t length = docs[m]->length;
    std::vector<int32_t>& row = model.assignments[m];
    for (int32_t n = 0; n < length; ++n) row[n] = torvane::SampleToken(model, m, n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace torvane;
  bench::Flags flags;
  std::vector<std::string> known = bench::kCorpusFlags;
  for (const char* name : {"k", "sweeps", "warmup", "alpha", "beta", "sampler-seed"}) {
    known.push_back(name);
  }
  if (!flags.Parse(argc, argv) || !flags.OnlyKnown(known)) return 2;
  if (flags.help()) {
    std::printf("%s%s", kUsage, bench::kCorpusFlagsHelp);
    return 0;
  }
  const std::vector<int32_t> ks = flags.GetList("k", {20, 100, 1000});
  const int sweeps = std::max(1, flags.Get("sweeps", 2));
  const int warmup = std::max(0, flags.Get("warmup", 1));
  const double alpha = flags.Get("alpha", -1.0);
  const double beta = flags.Get("beta", 0.1);
  const uint32_t sampler_seed = flags.Get<uint32_t>("sampler-seed", 1);
  synthetic::CorpusOptions options = bench::CorpusOptionsFrom(flags);

  bench::ScratchFolder folder;
  bench::WriteCorpus(options, folder.path() + "corpus.dat");

  for (int32_t k : ks) {
    auto model = std::make_unique<TopicModel>();
    model->dir = folder.path();
    model->dfile = "corpus.dat";
    model->ntopics = k;
    model->alpha = alpha >= 0.0 ? alpha : 50.0 / k;
    model->beta = beta;
    model->seed = sampler_seed;
    auto start = std::chrono::steady_clock::now();
    if (InitEstimation(*model) != 0) {
      std::fprintf(stderr, "K=%d: the estimation set-up failed\n", k);
      return 1;
    }
    std::printf("K=%d: set up in %.2f s (alpha %g, beta %g)\n", k, bench::SecondsSince(start),
                model->alpha, model->beta);
    std::fflush(stdout);

    int64_t tokens = 0;
    for (int32_t total : model->doc_total) tokens += total;
    std::vector<double> rates;
    for (int i = 0; i < warmup + sweeps; ++i) {
      start = std::chrono::steady_clock::now();
      Sweep(*model);
      const double seconds = bench::SecondsSince(start);
      const bool timed = i >= warmup;
      if (timed) rates.push_back(static_cast<double>(tokens) / seconds);
      std::printf("  %s sweep: %.3f s, %.2f M tokens/s\n", timed ? "timed" : "warm-up", seconds,
                  static_cast<double>(tokens) / seconds / 1e6);
      std::fflush(stdout);
    }
    double mean = 0.0;
    for (double rate : rates) mean += rate;
    mean /= static_cast<double>(rates.size());
    std::printf("K=%d: %.2f M tokens/s (best %.2f, %d sweeps of %lld tokens), %.1f ns/token\n", k,
                mean / 1e6, *std::max_element(rates.begin(), rates.end()) / 1e6, sweeps,
                static_cast<long long>(tokens), 1e9 / mean);
    std::fflush(stdout);
  }
  return 0;
}
