// On a generated corpus every sampler and thread count reaches the training log-likelihood of
// the one-thread dense sampler after the same number of iterations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/likelihood_model.h"
#include "engine/sampler.h"
#include "run/tasks.h"
#include "support/test_support.h"
#include "util/output.h"

#if defined(TORVANE_HAVE_SYNTHETIC)
#include "tools/synthetic_corpus.h"
#endif

namespace torvane {
namespace {

#if defined(TORVANE_HAVE_SYNTHETIC)
double FinalLogLikelihood(const std::string& dir, int32_t sampler, int32_t threads, uint32_t seed) {
  torvane::TaskRun run;
  run.settings.dir = dir;
  run.settings.dfile = "corpus.dat";
  run.settings.ntopics = 10;
  run.settings.alpha = 0.5;
  run.settings.niters = 40;
  run.settings.savestep = 0;
  run.settings.seed = seed;
  run.settings.sampler.kind = sampler;
  run.settings.sampler.threads = threads;
  MessageCapture quiet;
  EXPECT_EQ(SetUpEstimation(run), 0);
  EXPECT_EQ(RunEstimation(run), 0);
  return TrainingLogLikelihoodPerToken(run.model).value_or(0.0);
}

TEST(SamplerConvergenceTest, EverySamplerReachesTheDenseLikelihood) {
  synthetic::CorpusOptions options;
  options.docs = 600;
  options.tokens = 60000;
  options.vocab = 1500;
  options.topics = 10;
  options.seed = 4;
  testing::ScratchDir dir;
  ASSERT_TRUE(synthetic::WriteDataFile(synthetic::Generate(options), dir.File("corpus.dat")));

  // A chain may settle in a poorer mode (two true topics in one) at any seed, the sequential
  // dense one included, so each sampler is judged by the best of a few seeds: a sampler that
  // mixes wrongly falls short at every seed.
  auto best_of_seeds = [&](int32_t sampler, int32_t threads, uint32_t first_seed) {
    double best = -HUGE_VAL;
    for (uint32_t seed = first_seed; seed < first_seed + 3; ++seed) {
      best = std::max(best, FinalLogLikelihood(dir.path(), sampler, threads, seed));
    }
    return best;
  };
  const double dense = best_of_seeds(kSamplerDense, 1, 1);
  const struct {
    int32_t sampler;
    int32_t threads;
  } runs[] = {{kSamplerSparse, 1}, {kSamplerSparse, 4}, {kSamplerDense, 4}};
  for (const auto& run : runs) {
    // 0.5% of the figure: ten times the seeds' spread within a mode, and far below what a
    // sampler that mixes wrongly loses.
    EXPECT_NEAR(best_of_seeds(run.sampler, run.threads, 7), dense, 0.005 * std::fabs(dense))
        << "sampler " << run.sampler << " threads " << run.threads;
  }
}
#endif

}  // namespace
}  // namespace torvane
