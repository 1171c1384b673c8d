// Set-up of inference and the inference loop through real files, over a model the estimation
// loop saved.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/sampler.h"
#include "modelfiles/model_files.h"
#include "run/tasks.h"
#include "support/engine_state.h"
#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using testing::FileExists;
using testing::NewCountsMismatch;
using testing::ReadFile;
using testing::Rows;
using testing::ScratchDir;
using testing::TrainedCountsMismatch;
using testing::WriteFile;

// Trains a tiny model into a scratch directory, points a TaskRun at the new data, and checks what
// SetUpInference and RunInference return, print, count and write. The order is fixed: TrainModel
// must have saved model-final.others before ConfigureInference can read it, and SetUpInference
// must build the new counts before RunInference samples over them. Tests that change a setting do
// so after ConfigureInference, which would overwrite an earlier niters. Message captures start
// after training, so the compared text holds inference lines alone.
const char* const kModelFiles[] = {"model-final.tassign", "model-final.others", "model-final.theta",
                                   "model-final.phi", "wordmap.txt"};

// Estimates a small model of 3 topics into `dir` and leaves new data beside it: "rain" occurs in
// two new documents, "snow" is unknown, and the third document knows no word.
void TrainModel(const ScratchDir& dir) {
  // The first line is the number of documents, then comes one document per line. The six distinct
  // words get the ids 0 to 5, which is where "nwords=6" and "outside 0 to 5" in the failure cases
  // come from.
  ASSERT_TRUE(WriteFile(dir.File("train.dat"),
                        "4\nrain cloud rain wind\nsun heat sun sun beach\n"
                        "cloud wind rain\nbeach sun heat\n"));
  ASSERT_TRUE(WriteFile(dir.File("new.dat"), "3\nrain snow sun rain\nrain wind\nsnow\n"));
  TaskRun run;
  run.settings.dir = dir.path();
  run.settings.dfile = "train.dat";
  run.settings.ntopics = 3;
  run.settings.alpha = 0.5;
  run.settings.niters = 5;
  // Training must leave no model-00001 files behind, because a later test takes their absence as
  // proof that inference ignores savestep.
  run.settings.savestep = 0;
  run.settings.seed = 8;
  ASSERT_EQ(SetUpEstimation(run), 0);
  MessageCapture quiet;
  ASSERT_EQ(RunEstimation(run), 0);
}

// An inference model configured as the parser leaves it for "-inf".
void ConfigureInference(TaskRun& run, const ScratchDir& dir) {
  run.settings.dir = dir.path();
  run.settings.dfile = "new.dat";
  run.settings.task = kTaskInfer;
  run.settings.niters = 20;
  run.settings.seed = 31;
  // The topic count and the priors come from the saved model, not from the settings, so
  // run.settings.ntopics can keep its default here.
  ASSERT_EQ(ReadParamsFile(dir.File("model-final.others"), run.model), 0);
}

TEST(InferenceRunTest, SetUpCountsTheNewTokensBesideTheTrainedCounts) {
  ScratchDir dir;
  TrainModel(dir);
  TaskRun run;
  ConfigureInference(run, dir);
  MessageCapture messages;
  ASSERT_EQ(SetUpInference(run), 0);
  EXPECT_EQ(messages.text(), "");
  EXPECT_EQ(TrainedCountsMismatch(run.model), "");
  EXPECT_EQ(NewCountsMismatch(run.model), "");
  // No sampler reads a trained document's counts during an inference.
  EXPECT_TRUE(run.model.trained.doc_topic_count.empty());
  EXPECT_EQ(run.model.new_ndocs, 3);
  EXPECT_EQ(run.model.new_nwords, 3);  // rain, sun, wind
  // "rain snow sun rain" loses snow and keeps 3 tokens, "rain wind" keeps 2, and "snow" keeps
  // none. The empty document still has its row, so document indexes stay in step with the lines of
  // new.dat.
  EXPECT_EQ(run.model.new_docs.doc_total, (std::vector<int32_t>{3, 2, 0}));
  EXPECT_EQ(run.model.new_docs.assignments[2].size(), 0u);
  // One row of new counts holds "rain" of both documents.
  int32_t rain = 0;
  // How the tokens spread over the topics depends on the seed, but the row's sum does not: 2 from
  // the first document plus 1 from the second.
  for (int32_t k = 0; k < 3; ++k) rain += run.model.new_docs.word_topic_count[0][k];
  EXPECT_EQ(rain, 3);

  // The same seed over the same data draws the same initial topics.
  TaskRun again;
  ConfigureInference(again, dir);
  ASSERT_EQ(SetUpInference(again), 0);
  EXPECT_EQ(again.model.new_docs.assignments, run.model.new_docs.assignments);
}

TEST(InferenceRunTest, RunSavesOnceUnderTheDataFileAndLeavesTheModelAlone) {
  ScratchDir dir;
  TrainModel(dir);
  std::vector<std::string> before;
  // The bytes are taken before set-up, so the comparison at the end covers both set-up and
  // sampling.
  for (const char* name : kModelFiles) before.push_back(ReadFile(dir.File(name)));
  TaskRun run;
  ConfigureInference(run, dir);
  run.settings.niters = 3;
  run.settings.savestep = 1;  // plays no part in inference
  // Set after ConfigureInference, which reads the saved parameters into the model. A loop that
  // counted on from here would end at 43 instead of 3.
  run.model.liter = 40;       // nor does the trained model's iteration count
  ASSERT_EQ(SetUpInference(run), 0);
  // These are copies, not references; a reference would compare the trained state with itself
  // after the run.
  const Rows trained_topics = run.model.trained.assignments;
  const std::vector<int32_t> trained_totals = run.model.trained.topic_total;

  MessageCapture messages;
  EXPECT_EQ(RunInference(run), 0);
  // Matching the whole text also shows that the saving line appears once, although savestep is 1.
  EXPECT_EQ(messages.text(),
            "Sampling 3 iterations for inference!\n"
            "Iteration 1 ...\n"
            "Iteration 2 ...\n"
            "Iteration 3 ...\n"
            "Gibbs sampling for inference completed!\n"
            "Saving the inference outputs!\n");
  EXPECT_EQ(run.model.new_liter, 3);
  for (const char* suffix : {".tassign", ".others", ".theta", ".phi"}) {
    EXPECT_TRUE(FileExists(dir.File(std::string("new.dat") + suffix))) << suffix;
  }
  EXPECT_FALSE(FileExists(dir.File("model-00001.tassign")));
  // The newline belongs to the match: without it, liter=30 would pass too.
  EXPECT_NE(ReadFile(dir.File("new.dat.others")).find("liter=3\n"), std::string::npos);
  // An empty document's mixture is uniform: alpha / (K alpha) = 1/3.
  EXPECT_NE(ReadFile(dir.File("new.dat.theta")).find("\n0.333333,0.333333,0.333333,\n"),
            std::string::npos);
  EXPECT_EQ(run.model.trained.assignments, trained_topics);
  EXPECT_EQ(run.model.trained.topic_total, trained_totals);
  EXPECT_EQ(TrainedCountsMismatch(run.model), "");
  EXPECT_EQ(NewCountsMismatch(run.model), "");
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(ReadFile(dir.File(kModelFiles[i])), before[i]) << kModelFiles[i];
  }
}

TEST(InferenceRunTest, NoIterationsSaveTheInitialTopicsWithIterationZero) {
  ScratchDir dir;
  TrainModel(dir);
  TaskRun run;
  ConfigureInference(run, dir);
  // The parser treats "-niters 0" as not given and falls back to 20, so the test sets the field
  // directly to reach a loop of no iterations.
  run.settings.niters = 0;
  ASSERT_EQ(SetUpInference(run), 0);
  const Rows initial = run.model.new_docs.assignments;
  MessageCapture messages;
  EXPECT_EQ(RunInference(run), 0);
  EXPECT_EQ(messages.text(),
            "Sampling 0 iterations for inference!\n"
            "Gibbs sampling for inference completed!\n"
            "Saving the inference outputs!\n");
  EXPECT_EQ(run.model.new_liter, 0);
  EXPECT_EQ(run.model.new_docs.assignments, initial);
  EXPECT_NE(ReadFile(dir.File("new.dat.others")).find("liter=0\n"), std::string::npos);
}

TEST(InferenceRunTest, AStopRequestEndsWithoutSaving) {
  ScratchDir dir;
  TrainModel(dir);
  TaskRun run;
  ConfigureInference(run, dir);
  run.settings.niters = 4;
  ASSERT_EQ(SetUpInference(run), 0);
  RunControl control;
  std::vector<std::pair<int32_t, int32_t>> calls;
  // The callback writes to calls by reference and run holds only a pointer to control, so both
  // must live until RunInference returns.
  control.on_iteration = [&](int32_t done, int32_t total) { calls.emplace_back(done, total); };
  control.stop_requested = true;  // already set: the first iteration still completes
  run.control = &control;
  MessageCapture messages;
  EXPECT_EQ(RunInference(run), 1);
  EXPECT_EQ(messages.text(),
            "Sampling 4 iterations for inference!\n"
            "Iteration 1 ...\n"
            "Stopped at iteration 1; the inference outputs were not saved.\n");
  // A single call with (1, 4) shows that the callback reports the finished iteration even when
  // that iteration is the last before the stop.
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 4}}));
  EXPECT_FALSE(FileExists(dir.File("new.dat.tassign")));
}

TEST(InferenceRunTest, RawDataKeepsTheLastTokenOfEachLineOutOfTheWords) {
  ScratchDir dir;
  TrainModel(dir);
  TaskRun run;
  ConfigureInference(run, dir);
  run.settings.withrawdata = 1;
  ASSERT_EQ(SetUpInference(run), 0);
  // "rain snow sun rain" looks up rain, snow, sun; "rain wind" only rain; "snow" nothing.
  EXPECT_EQ(run.model.new_docs.doc_total, (std::vector<int32_t>{2, 1, 0}));
  // The vocabulary shrinks from 3 to 2, because wind occurs only as the last token of its line.
  EXPECT_EQ(run.model.new_nwords, 2);
  EXPECT_EQ(NewCountsMismatch(run.model), "");
}

TEST(InferenceRunTest, SetUpFailuresPrintTheCausesLineThenTheCallersLine) {
  // The expected text is a function because the messages contain paths that exist only once the
  // case has its directory. The lambdas capture nothing, which lets them convert to plain function
  // pointers.
  struct Case {
    const char* what;
    void (*damage)(const ScratchDir& dir);
    std::string (*expected)(const ScratchDir& dir);
  } cases[] = {
      {"no assignment file",
       [](const ScratchDir& dir) { std::remove(dir.File("model-final.tassign").c_str()); },
       [](const ScratchDir& dir) {
         return "Cannot open file " + dir.File("model-final.tassign") +
                " to load model!\nFail to load word-topic assignmetn file of the model!\n";
       }},
      {"no new data", [](const ScratchDir& dir) { std::remove(dir.File("new.dat").c_str()); },
       [](const ScratchDir& dir) {
         return "Cannot open file " + dir.File("new.dat") + " to read!\nFail to read new data!\n";
       }},
      {"a word map id past the trained vocabulary",
       [](const ScratchDir& dir) {
         // The entry of a word the new data never uses still has to fit the model.
         std::string map = ReadFile(dir.File("wordmap.txt"));
         // The count on the first line rises to 7 to match the added entry, so the id 6 is the
         // only thing wrong with the map.
         map.replace(0, map.find('\n'), "7");
         map += "zebra 6\n";
         ASSERT_TRUE(WriteFile(dir.File("wordmap.txt"), map));
       },
       [](const ScratchDir& dir) {
         return "The word map " + dir.File("wordmap.txt") +
                " gives the id 6, outside 0 to 5 of the trained model!\nFail to read new data!\n";
       }},
      {"a negative word map id",
       [](const ScratchDir& dir) {
         std::string map = ReadFile(dir.File("wordmap.txt"));
         // Replacing one character is enough, since each trained id is a single digit.
         map.replace(map.find("rain ") + 5, 1, "-3");
         ASSERT_TRUE(WriteFile(dir.File("wordmap.txt"), map));
       },
       [](const ScratchDir& dir) {
         return "The word map " + dir.File("wordmap.txt") +
                " gives the id -3, outside 0 to 5 of the trained model!\nFail to read new data!\n";
       }},
      {"a vocabulary no machine holds",
       [](const ScratchDir& dir) {
         std::string params = ReadFile(dir.File("model-final.others"));
         // The number still fits in int32_t, whose maximum is 2147483647, so the parameter file
         // reads normally and the failure comes from the size of the tables.
         params.replace(params.find("ntopics=3"), 9, "ntopics=2000000000");
         ASSERT_TRUE(WriteFile(dir.File("model-final.others"), params));
       },
       [](const ScratchDir&) { return std::string("Not enough memory for the count tables"); }},
      {"a vocabulary the data do not back",
       [](const ScratchDir& dir) {
         std::string params = ReadFile(dir.File("model-final.others"));
         // The expected text is exact, so this mismatch has to be reported ahead of any complaint
         // about memory.
         params.replace(params.find("nwords=6"), 8, "nwords=2000000000");
         ASSERT_TRUE(WriteFile(dir.File("model-final.others"), params));
       },
       [](const ScratchDir& dir) {
         return "The parameter file " + dir.File("model-final.others") +
                " gives nwords=2000000000, but " + dir.File("model-final.tassign") +
                " uses 6 word ids and " + dir.File("wordmap.txt") +
                " holds 6 words!\nFail to load word-topic assignmetn file of the model!\n";
       }},
  };
  for (const Case& c : cases) {
    // Each case trains afresh, so one case's damage cannot reach the next.
    ScratchDir dir;
    TrainModel(dir);
    // The damage precedes ConfigureInference, so an edited ntopics or nwords is what gets read
    // into run.model.
    c.damage(dir);
    TaskRun run;
    ConfigureInference(run, dir);
    MessageCapture messages;
    EXPECT_EQ(SetUpInference(run), 1) << c.what;
    const std::string expected = c.expected(dir);
    // A missing final newline marks an expected text that is only the start of the message. Every
    // case must return a non-empty string, since back() on an empty one is undefined.
    if (expected.back() == '\n') {
      EXPECT_EQ(messages.text(), expected) << c.what;
    } else {  // the figures of the memory check depend on the machine
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(messages.text().rfind(expected, 0), 0u) << messages.text();
      EXPECT_TRUE(messages.text().ends_with(
          " MB available!\nFail to load word-topic assignmetn file of the model!\n"))
          << messages.text();
    }
    // A failed set-up must not leave a new count table behind, whichever step failed.
    EXPECT_TRUE(run.model.new_docs.word_topic_count.empty()) << c.what;
  }
}

}  // namespace
}  // namespace torvane
