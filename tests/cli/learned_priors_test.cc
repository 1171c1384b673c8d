// -optimize and -burnin end to end: the printed updates, NAME.alpha saved with the model and
// read back by -estc and -inf, and -optimize 0 leaving every file and line as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace torvane {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::RunCli;
using testing::ScratchDir;
using testing::WriteFile;
using Args = std::vector<std::string>;

// Two clear topics, one far more common than the other: documents of the first outnumber those
// of the second three to one.
std::string TrainingData() {
  std::string text = "16\n";
  for (int m = 0; m < 12; ++m) text += "apple banana cherry apple banana cherry apple\n";
  for (int m = 0; m < 4; ++m) text += "river stone mountain river stone\n";
  return text;
}

std::vector<double> Values(const std::string& text) {
  std::vector<double> values;
  std::istringstream in(text);
  for (double value; in >> value;) values.push_back(value);
  return values;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& head) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(head, 0) == 0) lines.push_back(line);
  }
  return lines;
}

Args Estimate(const ScratchDir& dir, Args more) {
  Args args = {"-est",    "-dir", dir.path(),  "-dfile", "trn.dat", "-ntopics", "3",
               "-niters", "12",   "-savestep", "0",      "-seed",   "5"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(LearnedPriorsCliTest, RejectsIntervalsAndBurnInsThatAreNoWholeNumber) {
  const struct {
    Args args;
    const char* message;
  } cases[] = {
      {{"-optimize", "x"},
       "Invalid optimize interval \"x\": give a whole number from 0 to 2147483647!\n"},
      {{"-optimize", "-1"},
       "Invalid optimize interval \"-1\": give a whole number from 0 to 2147483647!\n"},
      {{"-optimize", "2147483648"},
       "Invalid optimize interval \"2147483648\": give a whole number from 0 to 2147483647!\n"},
      {{"-burnin", "1e3"}, "Invalid burn-in \"1e3\": give a whole number from 0 to 2147483647!\n"},
  };
  ScratchDir dir;
  WriteFile(dir.File("trn.dat"), TrainingData());
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(RunCli(Estimate(dir, c.args), &out), 1) << c.args[1];
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_FALSE(FileExists(dir.File("model-final.others")));
  }
}

TEST(LearnedPriorsCliTest, OptimizeZeroWritesExactlyWhatARunWithoutItWrites) {
  ScratchDir plain, zero;
  WriteFile(plain.File("trn.dat"), TrainingData());
  WriteFile(zero.File("trn.dat"), TrainingData());
  std::string plain_out, zero_out;
  ASSERT_EQ(RunCli(Estimate(plain, {"-llstep", "4"}), &plain_out), 0) << plain_out;
  ASSERT_EQ(RunCli(Estimate(zero, {"-llstep", "4", "-optimize", "0", "-burnin", "3"}), &zero_out),
            0);
  EXPECT_EQ(plain_out, zero_out);
  for (const char* name : {"model-final.tassign", "model-final.others", "model-final.theta",
                           "model-final.phi", "wordmap.txt"}) {
    EXPECT_EQ(ReadFile(plain.File(name)), ReadFile(zero.File(name))) << name;
  }
  EXPECT_FALSE(FileExists(zero.File("model-final.alpha")));
  EXPECT_TRUE(LinesStartingWith(zero_out, "Priors at").empty());
}

TEST(LearnedPriorsCliTest, LearnsAfterTheBurnInAndSavesTheValuesTheLaterTasksRead) {
  ScratchDir dir;
  WriteFile(dir.File("trn.dat"), TrainingData());
  std::string out;
  ASSERT_EQ(RunCli(Estimate(dir, {"-optimize", "4", "-burnin", "5", "-savestep", "8"}), &out), 0)
      << out;
  // Updates after iterations 8 and 12, each line before that iteration's save.
  const std::vector<std::string> updates = LinesStartingWith(out, "Priors at iteration ");
  ASSERT_EQ(updates.size(), 2u) << out;
  EXPECT_EQ(updates[0].rfind("Priors at iteration 8: sum of alpha ", 0), 0u) << updates[0];
  EXPECT_EQ(updates[1].rfind("Priors at iteration 12: sum of alpha ", 0), 0u) << updates[1];
  EXPECT_LT(out.find("Priors at iteration 8"), out.find("Saving the model at iteration 8"));

  // K values of 17 digits; the parameter file keeps its six lines, alpha their mean.
  const std::string alpha_text = ReadFile(dir.File("model-final.alpha"));
  const std::vector<double> alpha = Values(alpha_text);
  ASSERT_EQ(alpha.size(), 3u) << alpha_text;
  double sum = 0.0;
  for (double value : alpha) {
    EXPECT_GT(value, 0.0);
    sum += value;
  }
  EXPECT_TRUE(FileExists(dir.File("model-00008.alpha")));
  const std::string params = ReadFile(dir.File("model-final.others"));
  EXPECT_EQ(std::count(params.begin(), params.end(), '\n'), 6) << params;
  char mean[32];
  std::snprintf(mean, sizeof mean, "alpha=%f\n", sum / 3);
  EXPECT_EQ(params.rfind(mean, 0), 0u) << params << " against " << mean;
  // The learned prior is not the one given: the common topic's value stands out.
  EXPECT_NE(alpha[0], alpha[1]);

  // -inf reads the values: theta of a new document follows (n_mk + alpha_k) / (n_m + sum).
  WriteFile(dir.File("new.dat"), "1\nzzz\n");  // no known word: theta is the prior itself
  ASSERT_EQ(RunCli({"-inf", "-dir", dir.path(), "-model", "model-final", "-dfile", "new.dat",
                    "-niters", "2", "-seed", "1"},
                   &out),
            0)
      << out;
  std::string theta = ReadFile(dir.File("new.dat.theta"));
  std::replace(theta.begin(), theta.end(), ',', ' ');
  const std::vector<double> row = Values(theta);
  ASSERT_EQ(row.size(), 3u) << theta;
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(row[k], alpha[k] / sum, 1e-6) << theta;
  EXPECT_EQ(ReadFile(dir.File("new.dat.alpha")), alpha_text);

  // -estc reads them too, and keeps them in its own save; so does a changed file.
  WriteFile(dir.File("model-final.alpha"), "0.5\n0.25\n4\n");
  ASSERT_EQ(RunCli({"-estc", "-dir", dir.path(), "-model", "model-final", "-niters", "2",
                    "-savestep", "0"},
                   &out),
            0)
      << out;
  EXPECT_EQ(ReadFile(dir.File("model-final.alpha")), "0.5\n0.25\n4\n");
  EXPECT_EQ(ReadFile(dir.File("model-final.others")).rfind("alpha=1.583333\n", 0), 0u);

  // A damaged file stops the task with the file named.
  WriteFile(dir.File("model-final.alpha"), "0.5\n0.25\n");
  EXPECT_EQ(RunCli({"-estc", "-dir", dir.path(), "-model", "model-final", "-niters", "1"}, &out),
            1);
  EXPECT_NE(out.find("The alpha file " + dir.path() +
                     "model-final.alpha holds 2 values; the "
                     "model has 3 topics!\n"),
            std::string::npos)
      << out;
}

// Every sampler, on one thread and on several, learns and samples on under the learned values.
TEST(LearnedPriorsCliTest, EverySamplerLearnsAndGoesOnUnderTheLearnedPriors) {
  for (const char* sampler : {"dense", "sparse", "mh"}) {
    for (const char* threads : {"1", "3"}) {
      ScratchDir dir;
      WriteFile(dir.File("trn.dat"), TrainingData());
      std::string out;
      ASSERT_EQ(RunCli(Estimate(dir, {"-optimize", "3", "-burnin", "2", "-sampler", sampler,
                                      "-nthreads", threads}),
                       &out),
                0)
          << sampler << " " << threads << ": " << out;
      EXPECT_EQ(LinesStartingWith(out, "Priors at iteration ").size(), 4u) << out;
      EXPECT_EQ(Values(ReadFile(dir.File("model-final.alpha"))).size(), 3u);
      WriteFile(dir.File("new.dat"), "2\napple river\nstone cherry banana\n");
      ASSERT_EQ(RunCli({"-inf", "-dir", dir.path(), "-model", "model-final", "-dfile", "new.dat",
                        "-niters", "3", "-sampler", sampler, "-nthreads", threads},
                       &out),
                0)
          << out;
    }
  }
}

TEST(LearnedPriorsCliTest, AModelWithoutAnAlphaFileLoadsAsBeforeAndAStaleOneIsReplaced) {
  ScratchDir dir;
  WriteFile(dir.File("trn.dat"), TrainingData());
  std::string out;
  ASSERT_EQ(RunCli(Estimate(dir, {"-alpha", "0.25"}), &out), 0) << out;
  ASSERT_FALSE(FileExists(dir.File("model-final.alpha")));
  WriteFile(dir.File("new.dat"), "1\nzzz\n");
  ASSERT_EQ(RunCli({"-inf", "-dir", dir.path(), "-model", "model-final", "-dfile", "new.dat",
                    "-niters", "1"},
                   &out),
            0)
      << out;
  EXPECT_EQ(ReadFile(dir.File("new.dat.theta")), "0.333333,0.333333,0.333333,\n");
  EXPECT_FALSE(FileExists(dir.File("new.dat.alpha")));

  // An estimation saving over a model that had a learned prior replaces its alpha file with the
  // prior the new model has, so the next -estc never reads the old values.
  WriteFile(dir.File("model-final.alpha"), "9\n9\n0.001\n");
  ASSERT_EQ(RunCli(Estimate(dir, {"-alpha", "0.25"}), &out), 0) << out;
  EXPECT_EQ(ReadFile(dir.File("model-final.alpha")), "0.25\n0.25\n0.25\n");
}

}  // namespace
}  // namespace torvane
