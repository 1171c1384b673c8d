// On a generated corpus every sampler and thread count reaches the training log-likelihood of
// the one-thread dense sampler after the same number of iterations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/likelihood_model.h"
#include "engine/sampler.h"
#include "support/test_support.h"
#include "util/output.h"

#if defined(TORVANE_HAVE_SYNTHETIC)
#include "tools/synthetic_corpus.h"
#endif

namespace torvane {
namespace {

#if defined(TORVANE_HAVE_SYNTHETIC)
double FinalLogLikelihood(const std::string& dir, int32_t sampler, int32_t threads, uint32_t seed) {
  TopicModel model;
  model.dir = dir;
  model.dfile = "corpus.dat";
  model.ntopics = 10;
  model.alpha = 0.5;
  model.niters = 40;
  model.savestep = 0;
  model.seed = seed;
  model.sampler = sampler;
  model.nthreads = threads;
  MessageCapture quiet;
  EXPECT_EQ(InitEstimation(model), 0);
  EXPECT_EQ(RunEstimation(model), 0);
  return TrainingLogLikelihoodPerToken(model).value_or(0.0);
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

  // The noise: the dense sampler's spread over seeds.
  std::vector<double> dense;
  for (uint32_t seed : {1u, 2u, 3u})
    dense.push_back(FinalLogLikelihood(dir.path(), kSamplerDense, 1, seed));
  double mean = 0.0;
  for (double value : dense) mean += value / dense.size();
  const struct {
    int32_t sampler;
    int32_t threads;
  } runs[] = {{kSamplerSparse, 1}, {kSamplerSparse, 4}, {kSamplerDense, 4}};
  for (const auto& run : runs) {
    const double value = FinalLogLikelihood(dir.path(), run.sampler, run.threads, 7);
    // 0.5% of the figure: ten times the seeds' spread, and far below what a sampler that
    // mixes wrongly loses.
    EXPECT_NEAR(value, mean, 0.005 * std::fabs(mean))
        << "sampler " << run.sampler << " threads " << run.threads;
  }
  for (double value : dense) EXPECT_NEAR(value, mean, 0.002 * std::fabs(mean));
}
#endif

}  // namespace
}  // namespace torvane
