// The log-likelihood figures and the lines that report them during runs.
#include "engine/likelihood_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/sampler.h"
#include "run/options.h"
#include "run/tasks.h"
#include "support/distributions.h"
#include "support/engine_state.h"
#include "support/test_support.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane {
namespace {

using testing::BuildNewState;
using testing::BuildTrainedState;
using testing::RandomCorpus;
using testing::Rows;
using testing::ScratchDir;
using testing::WriteFile;

// log p(w, z) by the chain rule: the tokens joined one at a time, each with its predictive
// chance (n_mk + a) / (n_m + K a) * (n_wk + b) / (n_k + V b) under the tokens before it.
double ChainRuleLogJoint(const Rows& docs, const Rows& topics, int32_t words, int32_t k_count,
                         double alpha, double beta) {
  // Counts of the tokens joined so far, flat with one run of k_count topics per word: word w under
  // topic k sits at w * k_count + k. These and the topic totals carry over from document to
  // document.
  std::vector<double> word(static_cast<size_t>(words * k_count), 0.0);
  std::vector<double> total(static_cast<size_t>(k_count), 0.0);
  double log_p = 0.0;
  for (size_t m = 0; m < docs.size(); ++m) {
    // The document's own counts start again at zero, because its topic mixture depends on no other
    // document.
    std::vector<double> doc(static_cast<size_t>(k_count), 0.0);
    for (size_t n = 0; n < docs[m].size(); ++n) {
      const int32_t w = docs[m][n];
      const int32_t k = topics[m][n];
      // n tokens of this document have been joined before this one, so n serves as the document
      // total. With K = 2, alpha 0.5, V = 3 and beta 0.1, the very first token contributes log(0.5
      // / 1 * 0.1 / 0.3) = log(1/6).
      log_p += std::log((doc[k] + alpha) / (static_cast<double>(n) + k_count * alpha) *
                        (word[w * k_count + k] + beta) / (total[k] + words * beta));
      // The token is counted after its factor is taken; counting it earlier would let it raise its
      // own predictive chance.
      doc[k] += 1;
      word[w * k_count + k] += 1;
      total[k] += 1;
    }
  }
  return log_p;
}

// The chain-rule product is the same in whatever order the tokens are joined, so going through the
// documents in turn gives the joint probability of the whole state, which the model's figure must
// match without replaying any tokens.
TEST(TrainingLogLikelihoodTest, EqualsTheChainRuleOverRandomStatesAndLargeCounts) {
  std::mt19937 random(3);
  for (int32_t topics : {1, 3, 17}) {
    Rows docs;
    Rows assigned;
    RandomCorpus(random, 15, 30, 12, topics, &docs, &assigned);
    // One document of 5000 tokens of a single word and topic: counts past any lookup table.
    docs.push_back(std::vector<int32_t>(5000, 4));
    // The last topic index is valid for every K tried, including K = 1, where it is topic 0.
    assigned.push_back(std::vector<int32_t>(5000, topics - 1));
    docs.push_back({});  // an empty document counts for nothing
    assigned.push_back({});
    for (double alpha : {0.05, 2.0}) {
      TopicModel model;
      BuildTrainedState(model, docs, assigned, 12, topics);
      model.alpha = alpha;
      model.beta = 0.3;
      int64_t tokens = 0;
      for (const auto& doc : docs) tokens += static_cast<int64_t>(doc.size());
      // The long document guarantees at least 5000 tokens, so the division is defined.
      const double expected = ChainRuleLogJoint(docs, assigned, 12, topics, alpha, 0.3) / tokens;
      const std::optional<double> got = TrainingLogLikelihoodPerToken(model);
      ASSERT_TRUE(got.has_value());
      // The tolerance scales with the figure, since rounding builds up over thousands of added
      // logarithms.
      EXPECT_NEAR(*got, expected, 1e-9 * std::fabs(expected)) << "K " << topics;
    }
  }
}

TEST(HeldOutLogLikelihoodTest, AveragesTheLogOfThetaTimesTrainedPhiOverNewTokens) {
  TopicModel model;
  BuildTrainedState(model, {{0, 1, 1, 2}, {2, 2, 0}}, {{0, 1, 1, 0}, {1, 1, 0}}, 3, 2);
  model.alpha = 0.5;
  model.beta = 0.1;
  // New documents over trained words 2 and 0 (local ids 0 and 1), and an empty one.
  BuildNewState(model, {{2, 0, 2}, {}, {0}}, {{0, 1, 0}, {}, {1}}, {2, 0}, {{1, 0, 0}, {}, {1}});
  // Theta comes from the new documents' counts but phi from the trained ones alone. Document 0 has
  // topics 1, 0, 0, so its theta is 2.5 / 4 and 1.5 / 4; trained word 2 has counts 1 and 2 under
  // topic totals 3 and 4, so its phi is 1.1 / 3.3 and 2.1 / 4.3.
  const Table<double> theta = testing::SavedRows(model, DistributionKind::kNewTheta);
  const Table<double> phi = testing::SavedRows(model, DistributionKind::kPhi);
  // Trained phi has a column per trained word, so the sum needs trained ids; the local ids would
  // pick the wrong columns.
  const Rows trained_ids = {{2, 0, 2}, {}, {0}};
  double sum = 0.0;
  for (int32_t m = 0; m < 3; ++m) {
    for (int32_t g : trained_ids[m]) {
      sum += std::log(theta[m][0] * phi[0][g] + theta[m][1] * phi[1][g]);
    }
  }
  const std::optional<double> got = HeldOutLogLikelihoodPerToken(model);
  ASSERT_TRUE(got.has_value());
  // Four tokens share the sum, three from document 0 and one from document 2.
  EXPECT_NEAR(*got, sum / 4.0, 1e-12);
}

TEST(LogLikelihoodTest, NoTokensGiveNoFigureAndNoLine) {
  TopicModel model;
  BuildTrainedState(model, {{}, {}}, {{}, {}}, 2, 3);
  BuildNewState(model, {{}}, {{}}, {}, {{}});
  EXPECT_FALSE(TrainingLogLikelihoodPerToken(model).has_value());
  EXPECT_FALSE(HeldOutLogLikelihoodPerToken(model).has_value());
  MessageCapture messages;
  EmitTrainingLogLikelihood(model, 1);
  EmitHeldOutLogLikelihood(model, 1);
  EXPECT_EQ(messages.text(), "");
}

// The first line gives the number of documents, followed by one document per line.
constexpr char kTrainingData[] =
    "4\nsun sea sand sun\nsea sand sun wave\nsnow ice cold snow\nice cold snow wind\n";

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& head) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // Without a final newline, end is npos and substr stops at the end of the text.
    std::string line = text.substr(at, end - at);
    if (line.rfind(head, 0) == 0) lines.push_back(line);
    // The npos case must be caught here: npos + 1 wraps to 0 and the loop would start over
    // forever.
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Every llstep iterations, after that iteration's progress line and before its save, with the
// figure of the tables as they then stand, whichever sampler runs; none with llstep 0.
TEST(LogLikelihoodLinesTest, EstimationPrintsEveryStepWithEverySampler) {
  // Each sampler runs with one thread and with several.
  const struct {
    int32_t sampler;
    int32_t threads;
  } cases[] = {{kSamplerDense, 1}, {kSamplerSparse, 1}, {kSamplerSparse, 3}, {kSamplerDense, 2}};
  for (const auto& c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.File("train.dat"), kTrainingData));
    torvane::TaskRun run;
    run.settings.dir = dir.path();
    run.settings.dfile = "train.dat";
    run.settings.ntopics = 2;
    run.settings.alpha = 0.5;
    // Five iterations with llstep 2 and savestep 4 put figures at 2 and 4 and a save at 4, so
    // iteration 4 shows the order of figure and save, while iteration 5 ends the run without a
    // figure.
    run.settings.niters = 5;
    run.settings.savestep = 4;
    run.settings.seed = 6;
    run.settings.sampler.kind = c.sampler;
    run.settings.sampler.threads = c.threads;
    run.settings.llstep = 2;
    MessageCapture messages;
    ASSERT_EQ(SetUpEstimation(run), 0);
    ASSERT_EQ(RunEstimation(run), 0);
    const std::string text = messages.text();
    const std::vector<std::string> lines =
        LinesStartingWith(text, "Log-likelihood per token at iteration ");
    ASSERT_EQ(lines.size(), 2u) << text;
    // The minus sign is part of the expected text, as the log of a probability below 1 is
    // negative.
    EXPECT_EQ(lines[0].rfind("Log-likelihood per token at iteration 2: -", 0), 0u) << lines[0];
    EXPECT_NE(text.find("Iteration 4 ...\nLog-likelihood per token at iteration 4: "),
              std::string::npos);
    // The leading newline requires the save message to start a line, and the next progress line
    // must follow it directly.
    EXPECT_NE(text.find("\nSaving the model at iteration 4 ...\nIteration 5 ...\n"),
              std::string::npos)
        << text;
    // The run left iteration 5 behind; the figure of iteration 4 came from synced tables, and
    // the final tables must match the assignments too.
    EXPECT_EQ(testing::TrainedCountsMismatch(run.model), "");
  }
  // The second run leaves llstep at its default and must report no figure.
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("train.dat"), kTrainingData));
  torvane::TaskRun run;
  run.settings.dir = dir.path();
  run.settings.dfile = "train.dat";
  run.settings.ntopics = 2;
  run.settings.niters = 3;
  run.settings.seed = 6;
  MessageCapture messages;
  ASSERT_EQ(SetUpEstimation(run), 0);
  ASSERT_EQ(RunEstimation(run), 0);
  // Leaving out the first letter makes the search match both "Likelihood" and "likelihood".
  EXPECT_EQ(messages.text().find("ikelihood"), std::string::npos);
}

// Inference: the held-out figure every llstep iterations and after the last one.
TEST(LogLikelihoodLinesTest, InferencePrintsTheHeldOutFigureEveryStepAndAtTheEnd) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("train.dat"), kTrainingData));
  // The word "unknown" occurs in no training document, so the new data holds a word without a
  // trained id.
  ASSERT_TRUE(WriteFile(dir.File("new.dat"), "2\nsun sand unknown\nsnow wind\n"));
  {
    // This run leaves model-final in the scratch directory, which both inference runs below name
    // as their model.
    torvane::TaskRun run;
    run.settings.dir = dir.path();
    run.settings.dfile = "train.dat";
    run.settings.ntopics = 2;
    run.settings.niters = 10;
    run.settings.seed = 1;
    MessageCapture quiet;
    ASSERT_EQ(SetUpEstimation(run), 0);
    ASSERT_EQ(RunEstimation(run), 0);
  }
  for (const char* sampler : {"dense", "sparse"}) {
    torvane::TaskRun run;
    const std::vector<std::string> argv = {
        "-inf", "-dir",  dir.path(), "-model",   "model-final", "-dfile",  "new.dat", "-niters",
        "5",    "-seed", "2",        "-sampler", sampler,       "-llstep", "2"};
    ASSERT_EQ(ParseOptions(argv, run.settings), 0);
    MessageCapture messages;
    ASSERT_EQ(SetUpInference(run), 0);
    ASSERT_EQ(RunInference(run), 0);
    const std::vector<std::string> lines =
        LinesStartingWith(messages.text(), "Held-out log-likelihood per token at iteration ");
    // Iterations 2 and 4 fall on llstep and 5 is the last, which makes three lines.
    ASSERT_EQ(lines.size(), 3u) << messages.text();
    EXPECT_EQ(lines[2].rfind("Held-out log-likelihood per token at iteration 5: -", 0), 0u);
    // The figure is computed again from the state the run left behind, so the closing line must
    // describe the final counts, to the digits Fixed6 prints.
    const std::string last = "Held-out log-likelihood per token at iteration 5: " +
                             Fixed6(*HeldOutLogLikelihoodPerToken(run.model));
    EXPECT_EQ(lines[2], last);
  }
}

}  // namespace
}  // namespace torvane
