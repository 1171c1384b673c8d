// Reading a model from disk: the engine's loaders with their checks and messages, and the
// files beside a model (names, per-topic alpha, a run's log).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "report/report.h"
#include "report_fixture.h"
#include "support/test_support.h"

namespace torvane::report {
namespace {

using torvane::testing::FileExists;
using torvane::testing::ReadFile;
using torvane::testing::ScratchDir;
using torvane::testing::WriteFile;

// The tests start from a scratch folder holding the hand-worked model as the engine would save it.
// SetUp writes the parameter, assignment and word map files, a test changes files or options_, and
// Load reads the result into input_. options_.model keeps its default, under which the loader
// picks the model-final files.
class ReportInputTest : public ::testing::Test {
 protected:
  // Also called directly by a test to restore damaged files. It rewrites just these three, so any
  // other file a test adds stays until the test removes it.
  void SetUp() override {
    ASSERT_TRUE(WriteFile(dir_.File("model-final.others"), testing::kHandParams));
    ASSERT_TRUE(WriteFile(dir_.File("model-final.tassign"), testing::kHandAssignments));
    ASSERT_TRUE(WriteFile(dir_.File("wordmap.txt"), testing::kHandWordMap));
    options_.dir = dir_.path();
  }
  // Starts from a fresh ReportInput so that nothing of an earlier load in the same test can pass
  // for a result of this one. Messages are handed back on success too, since a load can warn and
  // still succeed.
  bool Load(std::string* messages = nullptr) {
    std::ostringstream err;
    input_ = ReportInput();
    const bool ok = LoadReportInput(options_, &input_, err);
    if (messages != nullptr) *messages = err.str();
    return ok;
  }
  ScratchDir dir_;
  ReportOptions options_;
  ReportInput input_;
};

TEST_F(ReportInputTest, ReadsTheModelAsSaved) {
  ASSERT_TRUE(Load());
  const ReportInput expected = testing::HandModel();
  EXPECT_EQ(input_.ntopics, 2);
  EXPECT_EQ(input_.nwords, 4);
  EXPECT_EQ(input_.liter, 50);
  EXPECT_EQ(input_.beta, 0.5);
  EXPECT_EQ(input_.words, expected.words);
  EXPECT_EQ(input_.doc_words, expected.doc_words);
  EXPECT_EQ(input_.doc_topics, expected.doc_topics);
  // The single alpha=1 of the parameter file is spread over both topics. With no alpha file beside
  // the model, alpha_from_file stays false.
  EXPECT_EQ(input_.topic_alpha, (std::vector<double>{1.0, 1.0}));
  EXPECT_FALSE(input_.alpha_from_file);
  EXPECT_TRUE(input_.names.empty());
}

TEST_F(ReportInputTest, DamagedFilesGetTheEngineMessages) {
  const std::string params = dir_.File("model-final.others");
  const std::string assignments = dir_.File("model-final.tassign");
  struct Case {
    std::string file, content, message;
  };
  // Each case replaces or adds one file while the others stay good, so the expected message can
  // only come from that file. The second has word 9 on the second line, where ids 0 to 3 are
  // valid; the fourth has one line of assignments against ndocs=3.
  const Case cases[] = {
      {assignments, "0:0 0:0 1:0 2:1\n1:0 x\n2:1\n", "Invalid word-topic assignment line!\n"},
      {assignments, "0:0\n9:1\n2:1\n",
       "Line 2 of " + assignments + " holds word id 9, outside the vocabulary of 4 words\n"},
      {assignments, "0:0\n1:5\n2:1\n", "topic 5, outside the 2 topics"},
      {assignments, "0:0\n", "Invalid word-topic assignment file, check the number of docs!\n"},
      {params, "alpha=1\nbeta=0.5\nntopics=0\nndocs=3\nnwords=4\n", "gives ntopics=0"},
      {params, "alpha=1\nbeta=0\nntopics=2\nndocs=3\nnwords=4\n", "both priors must be positive"},
      // A count no file backs is refused before anything is sized by it.
      {params, "alpha=1\nbeta=0.5\nntopics=2000000000\nndocs=3\nnwords=4\n",
       "Not enough memory for the report's word and topic tables"},
      {dir_.File("model-final.alpha"), "0.5\n", "holds 1 values; the model has 2 topics"},
      {dir_.File("model-final.alpha"), "0.5\nlots\n", "has no positive finite number on line 2"},
      {dir_.File("model-final.alpha"), "0.5\n-1\n", "has no positive finite number on line 2"},
      {dir_.File("model-final.alpha"), "1\n2\n3\n", "holds more than 2 values"},
  };
  // The framework runs SetUp once per test, not per case, so it is repeated here to undo the
  // previous damage. The alpha file has to be removed separately because SetUp does not write it.
  for (const Case& c : cases) {
    SetUp();
    std::remove(dir_.File("model-final.alpha").c_str());
    ASSERT_TRUE(WriteFile(c.file, c.content));
    std::string messages;
    EXPECT_FALSE(Load(&messages)) << c.content;
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
  }
  std::remove(assignments.c_str());
  std::string messages;
  EXPECT_FALSE(Load(&messages));
  EXPECT_NE(messages.find("Cannot open file " + assignments + " to load model!\n"),
            std::string::npos);
  // Now both the parameter and the assignment file are gone, and the last case's alpha file of
  // three values is still there. The exact comparison below shows that the parameter file is
  // opened first and that its failure ends the load with no further message.
  std::remove(params.c_str());
  EXPECT_FALSE(Load(&messages));
  EXPECT_EQ(messages, "Cannot open file: " + params + "\n");
}

// A missing or useless word map is a warning, not a failure: the load succeeds and WordText falls
// back to '#' and the id.
TEST_F(ReportInputTest, WithoutAWordMapWordsAreShownById) {
  std::remove(dir_.File("wordmap.txt").c_str());
  std::string messages;
  ASSERT_TRUE(Load(&messages));
  EXPECT_NE(messages.find("Cannot open file " + dir_.File("wordmap.txt") + " to read!\n"),
            std::string::npos);
  EXPECT_EQ(input_.nwords, 4);
  EXPECT_EQ(WordText(input_, 2), "#2");

  // A word map of a count line and no usable entry is said the same way.
  for (const char* text : {"4\n", "4\nalpha\nbeta 1 extra\n"}) {
    // The second text has lines of one and of three fields, and neither counts as a word with its
    // id.
    ASSERT_TRUE(WriteFile(dir_.File("wordmap.txt"), text));
    ASSERT_TRUE(Load(&messages)) << text;
    EXPECT_NE(messages.find("the word map " + dir_.File("wordmap.txt") +
                            " holds no word: words are shown by id\n"),
              std::string::npos)
        << messages;
    EXPECT_EQ(WordText(input_, 2), "#2");
  }
}

TEST_F(ReportInputTest, InferenceResultCountsOnlyItsOwnVocabulary) {
  // An inference result's parameter file gives the new data's vocabulary size, while its
  // assignments use the trained word map's ids.
  ASSERT_TRUE(WriteFile(dir_.File("new.dat.others"),
                        "alpha=1.000000\nbeta=0.500000\nntopics=2\nndocs=1\nnwords=2\nliter=20\n"));
  ASSERT_TRUE(WriteFile(dir_.File("new.dat.tassign"), "3:1 1:0 3:1 \n"));
  // The model name selects new.dat.others and new.dat.tassign; wordmap.txt is shared by the models
  // of the folder and has no such prefix.
  options_.model = "new.dat";
  ASSERT_TRUE(Load());
  // The size is the word map's 4, not the 2 of the parameter file. Checked against 2, word 3 of
  // the only document would be refused.
  EXPECT_EQ(input_.nwords, 4);
  EXPECT_EQ(input_.doc_words, (std::vector<std::vector<int32_t>>{{3, 1, 3}}));
}

TEST_F(ReportInputTest, NamesBesideTheDataFileAndPerTopicAlpha) {
  ASSERT_TRUE(WriteFile(dir_.File("docs.dat"), "3\nw0 w1 w2\nw1 w3 unknown\nw2 w3\n"));
  ASSERT_TRUE(WriteFile(dir_.File("docs.names"), "a.txt\r\nsub/b <1>.txt\nc.txt\n"));
  ASSERT_TRUE(WriteFile(dir_.File("model-final.alpha"), "0.75\n1.25\n"));
  // No names file is given, so it is looked for at the data file's path with .dat replaced by
  // .names.
  options_.data = dir_.File("docs.dat");
  ASSERT_TRUE(Load());
  // The carriage return after a.txt is dropped, while the space and the angle brackets of the
  // second name are kept as they are.
  EXPECT_EQ(input_.names, (std::vector<std::string>{"a.txt", "sub/b <1>.txt", "c.txt"}));
  EXPECT_EQ(input_.names_path, dir_.File("docs.names"));
  // The data file's first line is its document count. The word "unknown" is not in the word map
  // and is left out, so the second document becomes {1, 3}.
  EXPECT_EQ(input_.reference_docs, (std::vector<std::vector<int32_t>>{{0, 1, 2}, {1, 3}, {2, 3}}));
  EXPECT_TRUE(input_.alpha_from_file);
  EXPECT_EQ(input_.topic_alpha, (std::vector<double>{0.75, 1.25}));

  // Names that do not match the documents belong to another data file: found beside it, they
  // are left out; named on the command line, they fail the run.
  ASSERT_TRUE(WriteFile(dir_.File("docs.names"), "a.txt\nb.txt\n"));
  std::string messages;
  ASSERT_TRUE(Load(&messages));
  EXPECT_NE(messages.find("holds 2 names for the 3 documents"), std::string::npos) << messages;
  EXPECT_TRUE(input_.names.empty());
  EXPECT_TRUE(input_.names_path.empty());
  // Same file, same message, but now the user asked for it, so the mismatch fails the load.
  options_.names = dir_.File("docs.names");
  EXPECT_FALSE(Load(&messages));
  EXPECT_NE(messages.find("holds 2 names for the 3 documents"), std::string::npos) << messages;
  options_.names = dir_.File("missing.names");
  EXPECT_FALSE(Load(&messages));
  EXPECT_NE(messages.find("cannot open the names file"), std::string::npos);
}

// Of the seven lines three give points: two of training and one held out. An iteration that is not
// a number and a value of nan are skipped, and a carriage return at the line's end does no harm.
TEST(ReportLogTest, LikelihoodLinesOfTrainingAndInference) {
  std::istringstream log(
      "Sampling 100 iterations!\n"
      "Log-likelihood per token at iteration 10: -8.500000\r\n"
      "Iteration 11 ...\n"
      "Log-likelihood per token at iteration 20: -8.250000\n"
      "Log-likelihood per token at iteration x: -1\n"
      "Held-out log-likelihood per token at iteration 0: -9.000000\n"
      "Log-likelihood per token at iteration 30: nan\n");
  std::vector<LikelihoodPoint> points;
  ReadLikelihoodLines(log, &points);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].iteration, 10);
  EXPECT_EQ(points[0].value, -8.5);
  EXPECT_FALSE(points[0].held_out);
  EXPECT_EQ(points[1].iteration, 20);
  EXPECT_TRUE(points[2].held_out);
  EXPECT_EQ(points[2].value, -9.0);
}

TEST(ReportOptionsTest, CommandLines) {
  ReportOptions options;
  std::string error;
  // An option's value may follow '=' or come as the next argument. The folder gains its closing
  // slash, and without --out the output goes to folder, model name and "-report/".
  ASSERT_EQ(
      ParseReportArguments({"models", "--top=20", "--model", "model-00200"}, &options, &error), 0);
  EXPECT_EQ(options.dir, "models/");
  EXPECT_EQ(options.top, 20);
  EXPECT_EQ(options.out, "models/model-00200-report/");
  // In order: no folder, a count on either side of the range 1 to 100, trailing text after a
  // number, a missing value, an unknown option, a second folder, a model name that leaves the
  // folder, and an empty output path.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"models", "--top", "0"},
      {"models", "--top", "101"},
      {"models", "--top", "5x"},
      {"models", "--top"},
      {"models", "--colour", "red"},
      {"models", "other"},
      {"models", "--model", "../x"},
      {"models", "--out="},
  };
  for (const auto& args : bad) {
    EXPECT_EQ(ParseReportArguments(args, &options, &error), 1) << error;
    EXPECT_FALSE(error.empty());
  }
  // Help and version have results of their own, 2 and 3, so that a caller can tell them from a run
  // (0) and an error (1). Help needs no folder.
  EXPECT_EQ(ParseReportArguments({"--help"}, &options, &error), 2);
  EXPECT_EQ(ParseReportArguments({"models", "--version"}, &options, &error), 3);
}

TEST_F(ReportInputTest, TheProgramWritesEveryFileAndFailsCleanly) {
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(RunReportCommand({dir_.path(), "--top", "3"}, out, err), 0) << err.str();
  for (const char* name : {"topics.csv", "topic-words.csv", "doc-topics.csv", "theta.csv",
                           "report.json", "index.html"}) {
    EXPECT_TRUE(FileExists(dir_.File(std::string("model-final-report/") + name))) << name;
  }
  // Each value is (n_mk + 1) / (n_m + 2). Document 0 has 3 of its 4 tokens in topic 0, giving 4 /
  // 6 = 0.666667, and document 2 has none, giving 1 / 4.
  EXPECT_EQ(ReadFile(dir_.File("model-final-report/theta.csv")),
            "topic_0,topic_1\n0.666667,0.333333\n0.400000,0.600000\n0.250000,0.750000\n");
  // An output folder that cannot be made: a message, status 1, and the model untouched.
  ASSERT_TRUE(WriteFile(dir_.File("plain-file"), "x"));
  // Drops what the successful run wrote, so the search below sees the failing run's messages
  // alone.
  err.str("");
  // plain-file is a regular file, so no folder can be made beneath it.
  EXPECT_EQ(RunReportCommand({dir_.path(), "--out", dir_.File("plain-file/sub")}, out, err), 1);
  EXPECT_NE(err.str().find("cannot make the folder"), std::string::npos) << err.str();
  EXPECT_EQ(ReadFile(dir_.File("model-final.tassign")), testing::kHandAssignments);
  // Bad arguments end the command with status 2, though the parser itself returns 1 for them;
  // status 1 is the failed run above.
  EXPECT_EQ(RunReportCommand({dir_.path(), "--top", "0"}, out, err), 2);
}

}  // namespace
}  // namespace torvane::report
