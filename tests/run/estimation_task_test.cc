// Set-up and the estimation loop through real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/count_tables.h"
#include "engine/random.h"
#include "engine/sampler.h"
#include "engine/topic_draw.h"
#include "modelfiles/model_files.h"
#include "run/tasks.h"
#include "support/distributions.h"
#include "support/engine_state.h"
#include "support/test_support.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::Rows;
using testing::ScratchDir;
using testing::TrainedCountsMismatch;
using testing::WriteFile;

// The first line is the number of documents. They hold 4, 5, 3 and 3 tokens over a vocabulary of 6
// words; the tests below rely on these sizes.
const char kCorpus[] =
    "4\n"
    "rain cloud rain wind\n"
    "sun heat sun sun beach\n"
    "cloud wind rain\n"
    "beach sun heat\n";

// An estimation model over `data` in `dir`, configured as the parser would leave it.
void Configure(TaskRun& run, const ScratchDir& dir, int32_t topics, uint32_t seed) {
  // Settings not named here, such as beta and the save step, keep their defaults until a test
  // changes them. Alpha follows the number of topics: 50 / 3 is about 16.7 for three.
  run.settings.dir = dir.path();
  run.settings.dfile = "train.dat";
  run.settings.ntopics = topics;
  run.settings.alpha = 50.0 / topics;
  run.settings.seed = seed;
  run.settings.task = kTaskEstimate;
}

// Set-up reads the corpus, writes the word map, gives each token a random topic and counts the
// result. Five tokens over the words a, b and c are few enough to check it in full.
TEST(SetUpEstimationTest, DrawsOneUniformTopicPerTokenInOrderAndCountsThem) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("train.dat"), "2\nb a b\nc a\n"));
  TaskRun run;
  Configure(run, dir, 2, 42);
  MessageCapture messages;
  ASSERT_EQ(SetUpEstimation(run), 0);
  EXPECT_EQ(messages.text(), "");
  EXPECT_EQ(run.model.ndocs, 2);
  EXPECT_EQ(run.model.nwords, 3);
  EXPECT_TRUE(FileExists(dir.File("wordmap.txt")));
  EXPECT_EQ(run.model.trained.doc_total, (std::vector<int32_t>{3, 2}));
  // An empty string means that the count tables agree with the assignments.
  EXPECT_EQ(TrainedCountsMismatch(run.model), "");

  // The topics are the seed's draws, one per token, documents and tokens in order.
  RandomSource draws;
  // A second generator with the same seed replays the set-up. The rows match only if set-up takes
  // exactly one draw per token: one draw more or less would shift the topics after it.
  draws.Seed(42);
  Rows expected(2);
  for (int32_t n = 0; n < 3; ++n) expected[0].push_back(internal::UniformTopic(draws.Draw15(), 2));
  for (int32_t n = 0; n < 2; ++n) expected[1].push_back(internal::UniformTopic(draws.Draw15(), 2));
  EXPECT_EQ(run.model.trained.assignments, expected);
}

TEST(SetUpEstimationTest, FailuresPrintTheReadersLineThenTheirOwn) {
  ScratchDir dir;
  TaskRun run;
  Configure(run, dir, 3, 1);
  {
    // train.dat has not been written, so the reader fails first and the set-up adds its own line.
    MessageCapture messages;
    EXPECT_EQ(SetUpEstimation(run), 1);
    EXPECT_EQ(messages.text(), "Cannot open file " + dir.File("train.dat") +
                                   " to read!\nFail to read training data!\n");
    // Nothing is sized before the tables' memory check: a huge topic count must not allocate.
    EXPECT_TRUE(run.model.trained.word_topic_count.empty());
  }
  {
    // The data file is still missing, yet the message is about the topics: their number is checked
    // before the file is opened.
    run.settings.ntopics = 0;  // only reachable by calling the set-up directly
    MessageCapture messages;
    EXPECT_EQ(SetUpEstimation(run), 1);
    EXPECT_EQ(messages.text(),
              "The number of topics must be greater than 0, not 0!\nFail to read training data!\n");
  }
}

// Runs a fresh estimation of `niters` iterations with `savestep` from `liter`, and returns what
// it printed.
std::string Estimate(const ScratchDir& dir, int32_t niters, int32_t savestep, int32_t liter,
                     TaskRun& run) {
  // EXPECT is used in this helper because the ASSERT macros can only return from a void function.
  // A failed set-up is reported, but the helper goes on.
  EXPECT_TRUE(WriteFile(dir.File("train.dat"), kCorpus));
  Configure(run, dir, 3, 7);
  run.settings.niters = niters;
  run.settings.savestep = savestep;
  EXPECT_EQ(SetUpEstimation(run), 0);
  // Set after the set-up to act as a model that has already run `liter` iterations.
  run.model.liter = liter;
  // Capturing starts after the set-up, so the returned text is that of RunEstimation alone.
  MessageCapture messages;
  EXPECT_EQ(RunEstimation(run), 0);
  return messages.text();
}

// Looks for the .tassign files of models 0 to `last` in ascending order, then for the final one. A
// save with a number above `last` goes unnoticed, so callers pass a limit beyond what they expect.
std::vector<std::string> SavedModels(const ScratchDir& dir, int32_t last) {
  std::vector<std::string> names;
  for (int32_t i = 0; i <= last; ++i) {
    if (FileExists(dir.File(MakeModelName(i) + ".tassign"))) names.push_back(MakeModelName(i));
  }
  if (FileExists(dir.File("model-final.tassign"))) names.push_back("model-final");
  return names;
}

TEST(RunEstimationTest, PrintsEveryIterationAndSavesAtEveryMultipleOfTheStep) {
  ScratchDir dir;
  TaskRun run;
  const std::string output = Estimate(dir, 5, 2, 0, run);
  EXPECT_EQ(output,
            "Sampling 5 iterations!\n"
            "Iteration 1 ...\n"
            "Iteration 2 ...\n"
            "Saving the model at iteration 2 ...\n"
            "Iteration 3 ...\n"
            "Iteration 4 ...\n"
            "Saving the model at iteration 4 ...\n"
            "Iteration 5 ...\n"
            "Gibbs sampling completed!\n"
            "Saving the final model!\n");
  EXPECT_EQ(SavedModels(dir, 10),
            (std::vector<std::string>{"model-00002", "model-00004", "model-final"}));
  EXPECT_EQ(run.model.liter, 5);
  // Each saved model records the iteration it was taken at, not the one the run ended on; a
  // continuation numbers on from this value.
  EXPECT_NE(ReadFile(dir.File("model-final.others")).find("liter=5\n"), std::string::npos);
  EXPECT_NE(ReadFile(dir.File("model-00004.others")).find("liter=4\n"), std::string::npos);
  EXPECT_EQ(TrainedCountsMismatch(run.model), "");
  // The files hold the final counts: theta of the saved model is the one just computed.
  const Table<double> theta = testing::ThetaOf(run.model);
  std::string first_row;
  for (int32_t k = 0; k < 3; ++k) first_row += Fixed6(theta[0][k]) + ",";
  // Only the first document's row is compared, its three values each followed by a comma.
  EXPECT_EQ(ReadFile(dir.File("model-final.theta")).substr(0, first_row.size()), first_row);
}

// A step of 0 or less saves the final model only. Starting from 148, five iterations run from 149
// to 153 and meet one multiple of 50, so model-00150 is saved; counting from the start of the run
// would save none. With a step of 1, the last iteration is saved under its number and again as the
// final model.
TEST(RunEstimationTest, SaveScheduleFollowsTheAbsoluteIterationNumbers) {
  struct Case {
    int32_t niters;
    int32_t savestep;
    int32_t liter;
    std::vector<std::string> saved;
  } cases[] = {
      {3, 0, 0, {"model-final"}},
      {3, -4, 0, {"model-final"}},
      {3, 1, 0, {"model-00001", "model-00002", "model-00003", "model-final"}},
      {4, 2, 200, {"model-00202", "model-00204", "model-final"}},
      {5, 50, 148, {"model-00150", "model-final"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    TaskRun run;
    const std::string output = Estimate(dir, c.niters, c.savestep, c.liter, run);
    EXPECT_EQ(SavedModels(dir, 1000), c.saved) << c.niters << " " << c.savestep << " " << c.liter;
    EXPECT_EQ(run.model.liter, c.liter + c.niters);
    // The position found must equal the length of the "Sampling" line, so the first iteration line
    // follows it directly and carries the number after `liter`, such as 149 after 148.
    EXPECT_EQ(output.find("Iteration " + std::to_string(c.liter + 1) + " ...\n"),
              std::string("Sampling " + std::to_string(c.niters) + " iterations!\n").size());
  }
}

// With nothing to run, the random topics of the set-up go into the final model as they are, and
// the iteration number stays at 12.
TEST(RunEstimationTest, NoIterationsSavesTheSetUpAsTheFinalModel) {
  ScratchDir dir;
  TaskRun run;
  EXPECT_TRUE(WriteFile(dir.File("train.dat"), kCorpus));
  Configure(run, dir, 3, 7);
  run.settings.niters = 0;
  ASSERT_EQ(SetUpEstimation(run), 0);
  run.model.liter = 12;
  const Rows initial = run.model.trained.assignments;
  MessageCapture messages;
  EXPECT_EQ(RunEstimation(run), 0);
  EXPECT_EQ(messages.text(),
            "Sampling 0 iterations!\nGibbs sampling completed!\nSaving the final model!\n");
  EXPECT_EQ(run.model.trained.assignments, initial);
  EXPECT_EQ(run.model.liter, 12);
  EXPECT_EQ(SavedModels(dir, 20), std::vector<std::string>{"model-final"});
}

TEST(RunEstimationTest, AStopRequestEndsAfterTheIterationAndItsSave) {
  ScratchDir dir;
  TaskRun run;
  EXPECT_TRUE(WriteFile(dir.File("train.dat"), kCorpus));
  Configure(run, dir, 3, 7);
  run.settings.niters = 5;
  run.settings.savestep = 2;
  ASSERT_EQ(SetUpEstimation(run), 0);
  RunControl control;
  std::vector<std::pair<int32_t, int32_t>> calls;
  // The callback receives the iterations done and the number asked for. It raises the stop flag
  // itself, which makes the moment of the stop exact: a flag set from another thread could land in
  // any iteration.
  control.on_iteration = [&](int32_t done, int32_t total) {
    calls.emplace_back(done, total);
    if (done == 2) control.stop_requested = true;
  };
  run.control = &control;
  MessageCapture messages;
  // A stopped run returns 1 like a failed one, and leaves the files of its earlier saves.
  // Iteration 2 is a multiple of the step, so its model is still written; model-final is not.
  EXPECT_EQ(RunEstimation(run), 1);
  EXPECT_EQ(messages.text(),
            "Sampling 5 iterations!\n"
            "Iteration 1 ...\n"
            "Iteration 2 ...\n"
            "Saving the model at iteration 2 ...\n"
            "Stopped at iteration 2; the final model was not saved.\n");
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 5}, {2, 5}}));
  EXPECT_EQ(run.model.liter, 2);
  EXPECT_EQ(SavedModels(dir, 10), std::vector<std::string>{"model-00002"});
}

TEST(RunEstimationTest, IterationNumbersThatWouldOverflowAreRefused) {
  ScratchDir dir;
  TaskRun run;
  EXPECT_TRUE(WriteFile(dir.File("train.dat"), kCorpus));
  Configure(run, dir, 3, 7);
  run.settings.niters = 5;
  ASSERT_EQ(SetUpEstimation(run), 0);
  // Five iterations after 2147483643 would reach 2147483648, one more than an int32_t can hold.
  // The run is refused before the "Sampling" line and before anything is saved.
  run.model.liter = INT32_MAX - 4;
  MessageCapture messages;
  EXPECT_EQ(RunEstimation(run), 1);
  EXPECT_EQ(messages.text(),
            "Cannot run 5 iterations after iteration 2147483643: the iteration number would "
            "pass 2147483647!\n");
  EXPECT_EQ(SavedModels(dir, 0), std::vector<std::string>{});
}

TEST(RunEstimationTest, TopWordsReadTheWordMapBeforeSampling) {
  ScratchDir dir;
  TaskRun run;
  EXPECT_TRUE(WriteFile(dir.File("train.dat"), kCorpus));
  Configure(run, dir, 2, 3);
  run.settings.niters = 1;
  // More words than the corpus has. The list is then cut to the 6 words there are, so each topic
  // lists the whole vocabulary and "beach" appears whatever the draws gave.
  run.settings.twords = 50;
  ASSERT_EQ(SetUpEstimation(run), 0);
  MessageCapture messages;
  EXPECT_EQ(RunEstimation(run), 0);
  // rfind with position 0 tests whether the text starts with this line: reading the word map
  // printed nothing before it.
  EXPECT_EQ(messages.text().rfind("Sampling 1 iterations!\n", 0), 0u);
  EXPECT_EQ(run.model.word_of_id.size(), 6u);
  EXPECT_EQ(run.settings.twords, 6);  // lowered to the vocabulary by the save
  EXPECT_NE(ReadFile(dir.File("model-final.twords")).find("\tbeach   "), std::string::npos);
}

// Pins the exact result of a fixed seed on a tiny corpus. Regenerate the expected rows (print
// run.model.trained.assignments) only when the generator, the draw or the order of draws changes on
// purpose: any other change here means saved runs would no longer reproduce.
TEST(RunEstimationTest, GoldenRunOfAFixedSeed) {
  ScratchDir dir;
  TaskRun run;
  EXPECT_TRUE(WriteFile(dir.File("train.dat"), kCorpus));
  Configure(run, dir, 3, 20240601);
  run.settings.niters = 10;
  run.settings.savestep = 0;
  ASSERT_EQ(SetUpEstimation(run), 0);
  MessageCapture messages;
  ASSERT_EQ(RunEstimation(run), 0);
  // One row per document, as long as the document, with topics from 0 to 2.
  const Rows expected = {{2, 0, 2, 0}, {2, 1, 2, 2, 2}, {0, 1, 2}, {1, 2, 1}};
  EXPECT_EQ(run.model.trained.assignments, expected);
}

// Each attempt has a folder and a TaskRun of its own, so nothing but the seed and the corpus is
// common to both. The theta file comes from the save at iteration 3, which covers a model saved on
// the way as well as the final one.
TEST(RunEstimationTest, TheSameSeedGivesTheSameFiles) {
  std::string first;
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    ScratchDir dir;
    TaskRun run;
    Estimate(dir, 6, 3, 0, run);
    const std::string files = ReadFile(dir.File("model-final.tassign")) +
                              ReadFile(dir.File("model-final.phi")) +
                              ReadFile(dir.File("model-00003.theta"));
    if (attempt == 0)
      first = files;
    else
      EXPECT_EQ(files, first);
  }
}

// Documents each drawn from one of three topics with disjoint vocabularies: a sampler with the
// right conditional separates them, one learned topic per true topic, whatever the seed.
TEST(RunEstimationTest, RecoversWellSeparatedTopics) {
  const char* const vocabularies[3][4] = {{"rain", "cloud", "wind", "storm"},
                                          {"sun", "heat", "beach", "sand"},
                                          {"code", "bug", "test", "build"}};
  // The data have a fixed seed of their own. The standard fixes the output of std::mt19937 but not
  // that of its distributions, so the plain remainder gives the same corpus with any library.
  std::mt19937 random(4);
  std::string data = "60\n";
  for (int32_t m = 0; m < 60; ++m) {
    // Document m takes its 30 words from vocabulary m % 3, so the true topic can be worked out
    // from its number.
    for (int32_t n = 0; n < 30; ++n) data += std::string(vocabularies[m % 3][random() % 4]) + " ";
    data += "\n";
  }
  for (uint32_t seed : {1u, 2u, 3u}) {
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.File("train.dat"), data));
    TaskRun run;
    Configure(run, dir, 3, seed);
    // With the usual alpha of 50 / 3, a document with all 30 tokens in one topic would still have
    // a theta of only (30 + 16.7) / (30 + 50), about 0.58. With 0.1 it is 30.1 / 30.3, so the
    // sampler can settle on one topic per document.
    run.settings.alpha = 0.1;
    run.settings.beta = 0.01;
    run.settings.niters = 60;
    run.settings.savestep = 0;
    ASSERT_EQ(SetUpEstimation(run), 0);
    MessageCapture quiet;
    ASSERT_EQ(RunEstimation(run), 0);
    // Every document ends with almost all its tokens in one topic, and documents of the same
    // true topic share it while different true topics get different ones.
    int32_t topic_of[3] = {-1, -1, -1};
    for (int32_t m = 0; m < 60; ++m) {
      const int32_t* counts = run.model.trained.doc_topic_count[m];
      const int32_t top = static_cast<int32_t>(std::max_element(counts, counts + 3) - counts);
      EXPECT_GE(counts[top], 27) << "seed " << seed << " doc " << m;
      // The learned numbering is arbitrary and changes with the seed. The first document of a true
      // topic therefore sets the number that the others must share.
      if (topic_of[m % 3] < 0) topic_of[m % 3] = top;
      EXPECT_EQ(top, topic_of[m % 3]) << "seed " << seed << " doc " << m;
    }
    EXPECT_NE(topic_of[0], topic_of[1]);
    EXPECT_NE(topic_of[1], topic_of[2]);
    EXPECT_NE(topic_of[0], topic_of[2]);
  }
}

// A continued estimation rebuilds exactly the counts its model was saved with, draws on from
// the generator as it stands unless seeded, and numbers on from the saved iteration.
TEST(SetUpContinuationTest, RebuildsTheSavedCountsAndNumbersOn) {
  ScratchDir dir;
  TaskRun trained;
  // Three iterations without intermediate saves leave model-final with liter=3 as the model to
  // continue.
  Estimate(dir, 3, 0, 0, trained);

  // Neither the number of topics nor the priors are set here: the sizes checked below come from
  // the saved files.
  TaskRun run;
  run.settings.dir = dir.path();
  run.settings.task = kTaskContinue;
  run.settings.niters = 4;
  run.settings.savestep = 2;
  run.random.Seed(555);
  // Looks at the first value of the seed, then seeds again so that the generator stands before it.
  // If the set-up seeded the generator or took a draw, the next value would differ.
  const int32_t first_draw = run.random.Draw15();
  run.random.Seed(555);
  {
    MessageCapture messages;
    ASSERT_EQ(SetUpContinuation(run), 0);
    EXPECT_EQ(messages.text(), "");
  }
  EXPECT_EQ(run.random.Draw15(), first_draw);  // not reseeded
  EXPECT_EQ(run.model.trained.assignments, trained.model.trained.assignments);
  EXPECT_EQ(TrainedCountsMismatch(run.model), "");
  EXPECT_EQ(run.model.trained.topic_total, trained.model.trained.topic_total);
  for (int32_t w = 0; w < run.model.nwords; ++w) {
    for (int32_t k = 0; k < run.model.ntopics; ++k) {
      ASSERT_EQ(run.model.trained.word_topic_count[w][k],
                trained.model.trained.word_topic_count[w][k]);
    }
  }

  MessageCapture messages;
  EXPECT_EQ(RunEstimation(run), 0);
  // The 39 characters are the first two lines, enough to show that numbering goes on at 4.
  EXPECT_EQ(messages.text().substr(0, 39), "Sampling 4 iterations!\nIteration 4 ...\n");
  // Iterations 4 to 7 run, and the step of 2 picks 4 and 6. The final model is overwritten and now
  // says 3 + 4 = 7.
  EXPECT_EQ(SavedModels(dir, 20),
            (std::vector<std::string>{"model-00004", "model-00006", "model-final"}));
  EXPECT_NE(ReadFile(dir.File("model-final.others")).find("liter=7\n"), std::string::npos);

  // With a seed, the continuation restarts the generator from it.
  TaskRun seeded;
  seeded.settings.dir = dir.path();
  seeded.settings.seed = 99;
  ASSERT_EQ(SetUpContinuation(seeded), 0);
  // The set-up seeds but takes no draw, since the topics come from the file. Its next value is
  // therefore the first one of seed 99.
  const int32_t after = seeded.random.Draw15();
  RandomSource fresh;
  fresh.Seed(99);
  EXPECT_EQ(after, fresh.Draw15());
}

// The parameter file is there but the assignments are not. The count tables must stay empty after
// the failure, so that no half-built model is left behind.
TEST(SetUpContinuationTest, ALoadFailurePrintsTheLoadersLineThenItsOwn) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("model-final.others"), "ndocs=1\nnwords=2\nntopics=2\n"));
  TaskRun run;
  run.settings.dir = dir.path();
  MessageCapture messages;
  EXPECT_EQ(SetUpContinuation(run), 1);
  EXPECT_EQ(messages.text(), "Cannot open file " + dir.File("model-final.tassign") +
                                 " to load model!\n"
                                 "Fail to load word-topic assignmetn file of the model!\n");
  EXPECT_TRUE(run.model.trained.word_topic_count.empty());
}

TEST(SetUpContinuationTest, NoDocumentsGiveEmptyDocumentTables) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("model-final.tassign"), ""));
  ASSERT_TRUE(WriteFile(dir.File("model-final.others"), "ndocs=0\nnwords=4\nntopics=3\n"));
  // No document uses a word: the vocabulary is the word map's.
  ASSERT_TRUE(WriteFile(dir.File("wordmap.txt"), "4\na 0\nb 1\nc 2\nd 3\n"));
  TaskRun run;
  run.settings.dir = dir.path();
  ASSERT_EQ(SetUpContinuation(run), 0);
  EXPECT_TRUE(run.model.trained.assignments.empty());
  EXPECT_TRUE(run.model.trained.doc_topic_count.empty());
  EXPECT_TRUE(run.model.trained.doc_total.empty());
  // The word table depends on the vocabulary and not on the documents, so it has its 4 rows even
  // when there is no token to count.
  EXPECT_EQ(run.model.trained.word_topic_count.rows(), 4);
  run.settings.niters = 2;
  run.settings.savestep = 0;
  MessageCapture messages;
  // An iteration over no tokens is still an iteration: it is numbered and printed, and the final
  // model is saved.
  EXPECT_EQ(RunEstimation(run), 0);
  EXPECT_EQ(messages.text(),
            "Sampling 2 iterations!\nIteration 1 ...\nIteration 2 ...\n"
            "Gibbs sampling completed!\nSaving the final model!\n");
}

// The rebuild is the last guard between a loaded model and the tables: whatever the loader let
// through, nothing is counted outside them.
TEST(RecountTrainedTest, RefusesStatesThatDoNotMatchTheSizes) {
  // With 2 topics and 4 words, the valid ids are 0 to 1 and 0 to 3. Each case breaks one rule: the
  // values just outside at both ends, an assignment row missing or shorter than its document, and
  // a document that was never filled in.
  struct Case {
    const char* what;
    int32_t ndocs;
    Rows docs;
    Rows topics;
  } cases[] = {
      {"a missing document", 3, {{0, 1}, {1}}, {{0, 1}, {1}, {}}},
      {"a missing row", 2, {{0, 1}, {1}}, {{0, 1}}},
      {"a short row", 2, {{0, 1}, {1}}, {{0}, {1}}},
      {"a word past the vocabulary", 2, {{0, 4}, {1}}, {{0, 1}, {1}}},
      {"a negative word", 2, {{0, -1}, {1}}, {{0, 1}, {1}}},
      {"a topic past K", 2, {{0, 1}, {1}}, {{0, 2}, {1}}},
      {"a negative topic", 2, {{0, 1}, {1}}, {{0, 1}, {-1}}},
  };
  for (const Case& c : cases) {
    TopicModel model;
    model.ntopics = 2;
    model.nwords = 4;
    model.ndocs = c.ndocs;
    // The corpus gets ndocs places, but only the documents listed are set. In the first case the
    // third place stays empty although the model counts three documents.
    model.train_corpus = std::make_unique<Corpus>(c.ndocs);
    for (size_t m = 0; m < c.docs.size(); ++m) {
      model.train_corpus->SetDocument(static_cast<int32_t>(m),
                                      std::make_unique<CorpusDocument>(c.docs[m]));
    }
    // The assignments are put in directly, past the loader and its own checks, so that the recount
    // has to find the mismatch itself.
    model.trained.assignments = c.topics;
    MessageCapture messages;
    EXPECT_EQ(RecountTrained(model), 1) << c.what;
    // Any message will do: the test asks that a refusal is explained, not for its wording.
    EXPECT_NE(messages.text(), "") << c.what;
  }
}

}  // namespace
}  // namespace torvane
