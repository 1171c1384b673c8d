// -sampler, -nthreads and -llstep from the command line to the files: their values are checked
// strictly, and a seed with a thread count gives the same files on every run.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/topic_model.h"
#include "run/options.h"
#include "run/run.h"
#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using testing::ReadFile;
using testing::RunCli;
using testing::ScratchDir;
using testing::WriteFile;

TEST(SamplerOptionsTest, GoodValuesAreTakenForEveryTaskAndBadOnesNamed) {
  const struct {
    // Added after a valid -est request, so only these options decide the result. The numbers sit
    // on the limits: 256 threads pass and 257 do not, and 2147483648 is one more than an int32_t
    // holds. Sampler names are case-sensitive, and a number with a leading blank or trailing
    // letters is refused rather than read in part.
    std::vector<std::string> extra;
    // What ParseOptions returns: 0 when the values are taken, 1 when one is refused.
    int result;
    int32_t sampler;
    int32_t nthreads;
    int32_t llstep;
    // The exact message, with the refused value in quotes; empty when nothing may be printed.
    std::string printed;
  } cases[] = {
      {{}, 0, kSamplerDense, 1, 0, ""},
      {{"-sampler", "sparse", "-nthreads", "15", "-llstep", "10"}, 0, kSamplerSparse, 15, 10, ""},
      {{"-sampler", "dense", "-nthreads", "256", "-llstep", "0"}, 0, kSamplerDense, 256, 0, ""},
      {{"-sampler", "sparse", "-sampler", "dense"}, 0, kSamplerDense, 1, 0, ""},  // the last wins
      {{"-sampler", "mh", "-nthreads", "4"}, 0, kSamplerMh, 4, 0, ""},
      {{"-sampler", "Sparse"},
       1,
       kSamplerDense,
       1,
       0,
       "Invalid sampler \"Sparse\": give dense, sparse or mh!\n"},
      {{"-sampler", ""},
       1,
       kSamplerDense,
       1,
       0,
       "Invalid sampler \"\": give dense, sparse or mh!\n"},
      {{"-nthreads", "0"},
       1,
       kSamplerDense,
       1,
       0,
       "Invalid number of threads \"0\": give a whole number from 1 to 256!\n"},
      {{"-nthreads", "257"},
       1,
       kSamplerDense,
       1,
       0,
       "Invalid number of threads \"257\": give a whole number from 1 to 256!\n"},
      {{"-nthreads", "4x"},
       1,
       kSamplerDense,
       1,
       0,
       "Invalid number of threads \"4x\": give a whole number from 1 to 256!\n"},
      {{"-nthreads", "-2"},
       1,
       kSamplerDense,
       1,
       0,
       "Invalid number of threads \"-2\": give a whole number from 1 to 256!\n"},
      {{"-llstep", "2147483648"},
       1,
       kSamplerDense,
       1,
       0,
       "Invalid log-likelihood step \"2147483648\": give a whole number from 0 to 2147483647!\n"},
      {{"-llstep", " 5"},
       1,
       kSamplerDense,
       1,
       0,
       "Invalid log-likelihood step \" 5\": give a whole number from 0 to 2147483647!\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"-est", "-dfile", "train.dat"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    // A new run for each case starts from the defaults, so the refused cases also show that a bad
    // value changes no setting.
    TaskRun run;
    MessageCapture capture;
    EXPECT_EQ(ParseOptions(argv, run.settings), c.result) << argv.back();
    EXPECT_EQ(capture.text(), c.printed);
    EXPECT_EQ(run.settings.sampler.kind, c.sampler) << argv.back();
    EXPECT_EQ(run.settings.sampler.threads, c.nthreads) << argv.back();
    EXPECT_EQ(run.settings.llstep, c.llstep) << argv.back();
  }

  // Continuation and inference take them as well, and a reset forgets them.
  for (const char* task : {"-estc", "-inf"}) {
    TaskRun run;
    MessageCapture capture;
    // No model can be loaded from this folder. The options stand after the model name, so they
    // must be stored even though the request as a whole cannot succeed.
    const std::vector<std::string> argv = {
        task,       "-dir",   "/nonexistent", "-model", "m",       "-dfile", "d",
        "-sampler", "sparse", "-nthreads",    "3",      "-llstep", "4"};
    // The result is ignored on purpose: only the stored settings matter here.
    ParseOptions(argv, run.settings);
    EXPECT_EQ(run.settings.sampler.kind, kSamplerSparse) << task;
    EXPECT_EQ(run.settings.sampler.threads, 3) << task;
    EXPECT_EQ(run.settings.llstep, 4) << task;
    run.Reset();
    EXPECT_EQ(run.settings.sampler.kind, kSamplerDense);
    EXPECT_EQ(run.settings.sampler.threads, 1);
    EXPECT_EQ(run.settings.llstep, 0);
  }
}

// Six documents, given in the first line; the last test counts on that number.
constexpr char kData[] =
    "6\nsun sea sand sun beach\nsea sand sun wave beach sun\nsnow ice cold snow\n"
    "ice cold snow wind winter\nsun snow sea ice\nwave beach sand sea sun\n";

// Runs an estimation and an inference in a fresh folder; returns the model files' content.
std::string RunBoth(const std::vector<std::string>& options) {
  ScratchDir dir;
  EXPECT_TRUE(WriteFile(dir.File("train.dat"), kData));
  EXPECT_TRUE(WriteFile(dir.File("new.dat"), "2\nsun sea ice\nsnow wind cold beach\n"));
  // 30 iterations with -savestep 20 give one save on the way, model-00020, and the final model.
  std::vector<std::string> est = {"-est",     "-dir",  dir.path(), "-dfile", "train.dat",
                                  "-ntopics", "3",     "-niters",  "30",     "-savestep",
                                  "20",       "-seed", "11"};
  est.insert(est.end(), options.begin(), options.end());
  std::string output;
  EXPECT_EQ(RunCli(est, &output), 0) << output;
  // The inference has its own seed and reads the model-final just written, so a difference in the
  // estimate can carry over into its files too.
  std::vector<std::string> inf = {"-inf",   "-dir",    dir.path(), "-model", "model-final",
                                  "-dfile", "new.dat", "-seed",    "12"};
  inf.insert(inf.end(), options.begin(), options.end());
  EXPECT_EQ(RunCli(inf, &output), 0) << output;
  // Twelve files, three names with four suffixes each, are joined in a fixed order, so one string
  // comparison covers both tasks.
  std::string files;
  for (const char* name : {"model-00020", "model-final", "new.dat"}) {
    for (const char* suffix : {".tassign", ".others", ".theta", ".phi"}) {
      const std::string content = ReadFile(dir.File(std::string(name) + suffix));
      // Without this check, two runs that both wrote nothing would count as equal.
      EXPECT_FALSE(content.empty()) << name << suffix;
      files += content;
    }
  }
  return files;
}

TEST(ThreadedRunTest, ASeedAndAThreadCountGiveTheSameFilesEveryTime) {
  // Serves only as a contrast: the threaded results below must differ from it.
  const std::string one_thread = RunBoth({"-sampler", "sparse"});
  for (const char* sampler : {"dense", "sparse", "mh"}) {
    // More threads than documents or words leaves some parts without work.
    for (const char* threads : {"3", "8"}) {
      const std::vector<std::string> options = {"-sampler", sampler, "-nthreads", threads};
      const std::string first = RunBoth(options);
      for (int run = 0; run < 3; ++run) {
        // Four runs in all for each pair of sampler and thread count. Threads may finish in any
        // order, so a result that depended on timing could agree once by chance.
        ASSERT_EQ(RunBoth(options), first) << sampler << " " << threads;
      }
      // Shows that the thread count really reaches the sampler; if it were ignored, the sparse
      // runs would equal the single-threaded one.
      EXPECT_NE(first, one_thread) << sampler << " " << threads;
    }
  }
}

// With several threads the sweeps keep the topics beside each block's tokens; every save must
// still write the topics the counts were made from: the theta of every saved model is the one
// its own assignments give.
TEST(ThreadedRunTest, SavedAssignmentsGiveTheSavedTheta) {
  // These two must match the -ntopics and -alpha given below, since the expected theta is worked
  // out from them.
  constexpr int kTopics = 3;
  constexpr double kAlpha = 0.5;
  for (const char* sampler : {"dense", "sparse", "mh"}) {
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.File("train.dat"), kData));
    const std::vector<std::string> est = {
        "-est",   "-dir",     dir.path(), "-dfile",    "train.dat", "-ntopics", "3",
        "-alpha", "0.5",      "-niters",  "30",        "-savestep", "20",       "-seed",
        "11",     "-sampler", sampler,    "-nthreads", "3"};
    std::string output;
    ASSERT_EQ(RunCli(est, &output), 0) << output;
    for (const char* name : {"model-00020", "model-final"}) {
      std::istringstream assignments(ReadFile(dir.File(std::string(name) + ".tassign")));
      std::string theta_text = ReadFile(dir.File(std::string(name) + ".theta"));
      // Turning commas into blanks lets >> read the numbers one after another, whichever of the
      // two separates them.
      for (char& c : theta_text) c = c == ',' ? ' ' : c;
      std::istringstream theta(theta_text);
      std::string line;
      int documents = 0;
      // One line of assignments is one document, and theta is read in step with it: three values
      // for each line, in topic order.
      while (std::getline(assignments, line)) {
        std::istringstream tokens(line);
        std::string token;
        std::vector<int> counts(kTopics, 0);
        int length = 0;
        while (tokens >> token) {
          // The topic follows the colon, so "4:2" adds one to counts[2].
          ++counts[std::stoi(token.substr(token.find(':') + 1))];
          ++length;
        }
        for (int k = 0; k < kTopics; ++k) {
          double saved = 0.0;
          ASSERT_TRUE(theta >> saved) << name;
          // The smoothed share of a topic in the document. The first document has 5 tokens, so a
          // topic with 3 of them gives (3 + 0.5) / (5 + 3 * 0.5) = 3.5 / 6.5, about 0.538462. The
          // tolerance allows for rounding in the saved text.
          EXPECT_NEAR(saved, (counts[k] + kAlpha) / (length + kTopics * kAlpha), 1e-6)
              << sampler << " " << name << " document " << documents << " topic " << k;
        }
        ++documents;
      }
      // Guards against an empty or short assignment file, for which the loop would otherwise pass
      // having checked little or nothing.
      EXPECT_EQ(documents, 6) << sampler << " " << name;
    }
  }
}

}  // namespace
}  // namespace torvane
