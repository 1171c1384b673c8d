/*
 * Checks the text file that keeps one line of word:topic pairs per document, in both directions.
 * Writing starts from models built in memory and compares the exact text, while loading puts a
 * file in a scratch directory and goes through LoadModel. Loading depends on the model's sizes and
 * on a word map beside the file, so SetSizes has to run before LoadModel. Failures are pinned down
 * by the return code, the full message text and the state left in the model.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modelfiles/model_files.h"
#include "support/model_file_writers.h"
#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using ::torvane::testing::ReadFile;
using ::torvane::testing::ScratchDir;
using ::torvane::testing::WriteFile;

using Rows = std::vector<std::vector<int32_t>>;

// Fills ndocs and docs only, leaving nwords and local_docs as the corpus starts with them. An
// empty row still gets a document, so row numbers and document numbers agree.
std::unique_ptr<Corpus> MakeCorpus(const Rows& documents) {
  auto corpus = std::make_unique<Corpus>();
  corpus->ndocs = static_cast<int32_t>(documents.size());
  for (const auto& ids : documents) corpus->docs.push_back(std::make_unique<CorpusDocument>(ids));
  return corpus;
}

// A missing document shows up as the row {-1}, which no valid document can equal, so a comparison
// fails instead of following a null pointer.
Rows Words(const Corpus& corpus) {
  Rows rows;
  for (const auto& doc : corpus.docs) rows.push_back(doc ? doc->words : std::vector<int32_t>{-1});
  return rows;
}

// A model in `dir` whose parameter file gave these sizes.
void SetSizes(TopicModel& model, const ScratchDir& dir, int32_t ndocs, int32_t nwords,
              int32_t ntopics) {
  // Sets the fields directly, so the loading tests need no parameter file on disk even though
  // messages may name one.
  model.ndocs = ndocs;
  model.nwords = nwords;
  model.ntopics = ntopics;
  // A word map of nwords words backs the vocabulary whatever ids the assignments use.
  std::string word_map = std::to_string(std::max(nwords, 0)) + "\n";
  // At most 1000 words are written while the first line still gives the full nwords, which keeps
  // huge claims cheap. The case with 20000000 words relies on this, as its message counts 1000
  // words. A negative size gives a map of 0 words.
  for (int32_t w = 0; w < nwords && w < 1000; ++w) {
    word_map += "w" + std::to_string(w) + " " + std::to_string(w) + "\n";
  }
  ASSERT_TRUE(WriteFile(dir.File("wordmap.txt"), word_map));
}

TEST(AssignmentFileTest, WritesOneLinePerDocumentWithATrailingBlank) {
  TopicModel model;
  // The empty second document must come out as an empty line, or the third would be read back as
  // the second.
  model.train_corpus = MakeCorpus({{4, 0, 4}, {}, {7}});
  model.trained.assignments = {{1, 1, 3}, {}, {0}};
  // Inference writes the trained ids of `docs`, never the local ids.
  model.new_corpus = MakeCorpus({{12, 5}});
  model.new_corpus->local_docs.push_back(std::make_unique<CorpusDocument>(std::vector{0, 1}));
  model.new_docs.assignments = {{2, 0}};
  ScratchDir dir;
  ASSERT_EQ(testing::WriteAssignments(dir.File("a"), model), 0);
  EXPECT_EQ(ReadFile(dir.File("a")), "4:1 0:1 4:3 \n\n7:0 \n");
  ASSERT_EQ(testing::WriteInferenceAssignments(dir.File("b"), model), 0);
  EXPECT_EQ(ReadFile(dir.File("b")), "12:2 5:0 \n");

  MessageCapture messages;
  // The directory no does not exist, so the file cannot be opened, and the failure must be both
  // returned and reported.
  EXPECT_EQ(testing::WriteAssignments(dir.File("no/a"), model), 1);
  EXPECT_EQ(messages.text(), "Cannot open file " + dir.File("no/a") + " to save!\n");
}

TEST(AssignmentFileTest, RoundTripRestoresDocumentsAndTopics) {
  const Rows words = {{4, 0, 4}, {}, {1, 2, 3, 4, 0}, {2}};
  const Rows topics = {{1, 1, 3}, {}, {0, 1, 2, 3, 0}, {2}};
  TopicModel saved;
  saved.train_corpus = MakeCorpus(words);
  saved.trained.assignments = topics;
  ScratchDir dir;
  ASSERT_EQ(testing::WriteAssignments(dir.File("model-final.tassign"), saved), 0);

  TopicModel loaded;
  // With 5 words and 4 topics, the word id 4 and the topic 3 used above are the highest allowed,
  // so the round trip also covers the upper limits.
  SetSizes(loaded, dir, 4, 5, 4);
  ASSERT_EQ(LoadModel(dir.path(), "model-final", loaded), 0);
  // Stops the test on a null corpus, since the checks below dereference it.
  ASSERT_NE(loaded.train_corpus, nullptr);
  EXPECT_EQ(loaded.train_corpus->ndocs, 4);
  EXPECT_EQ(loaded.train_corpus->nwords, 5);
  EXPECT_TRUE(loaded.train_corpus->local_docs.empty());
  EXPECT_EQ(Words(*loaded.train_corpus), words);
  EXPECT_EQ(loaded.train_corpus->docs[1]->length, 0);
  EXPECT_EQ(loaded.trained.assignments, topics);
  EXPECT_EQ(loaded.ndocs, 4);  // settings untouched
}

TEST(AssignmentFileTest, LoadsEveryAcceptedSpelling) {
  struct Case {
    const char* file;
    int32_t ndocs;
    Rows words;
    Rows topics;
  } cases[] = {
      {"1:2\t\t3:0   \r\n0:1\r\n", 2, {{1, 3}, {0}}, {{2, 0}, {1}}},
      {"3::1 :3:2 2:1:\n", 1, {{3, 3, 2}}, {{1, 2, 1}}},  // colon runs are one separator
      {"a:b +1:01\n", 1, {{0, 1}}, {{0, 1}}},             // numeric prefixes, as atoi reads
      {"1:1\n2:2\nnot read: at all\n", 2, {{1}, {2}}, {{1}, {2}}},
      {"\n4:0", 2, {{}, {4}}, {{}, {0}}},  // last line without its line end
      {"", 0, {}, {}},                     // no documents: the file must only exist
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.File("m.tassign"), c.file));
    TopicModel model;
    SetSizes(model, dir, c.ndocs, 5, 3);
    MessageCapture messages;
    ASSERT_EQ(LoadModel(dir.path(), "m", model), 0) << c.file << messages.text();
    EXPECT_EQ(Words(*model.train_corpus), c.words) << c.file;
    EXPECT_EQ(model.trained.assignments, c.topics) << c.file;
  }
}

TEST(AssignmentFileTest, ReadsALineOfAMillionEntriesWhole) {
  std::string line;
  // Makes one line of four million characters. The short line after it shows that the reader finds
  // the next document at the right place.
  for (int i = 0; i < 1000000; ++i) line += "1:1 ";
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("m.tassign"), line + "\n2:0 \n"));
  TopicModel model;
  SetSizes(model, dir, 2, 3, 2);
  ASSERT_EQ(LoadModel(dir.path(), "m", model), 0);
  EXPECT_EQ(model.trained.assignments[0].size(), 1000000u);
  EXPECT_EQ(model.trained.assignments[1], std::vector<int32_t>{0});
}

TEST(AssignmentFileTest, EachLoadingFailureHasItsMessage) {
  // nwords 5 and ntopics 3 unless the case says otherwise; "@" stands for the model directory.
  struct Case {
    // Null and an empty string are different cases: the first fails on opening the file, the
    // second opens and then has too few lines.
    const char* file;  // null: no file at all
    int32_t ndocs, nwords, ntopics;
    std::string messages;
  } cases[] = {
      {nullptr, 1, 5, 3, "Cannot open file @m.tassign to load model!\n"},
      {"1:1\n", 2, 5, 3,
       "The parameter file @m.others gives ndocs=2, but @m.tassign holds only 1 lines\n"
       "Invalid word-topic assignment file, check the number of docs!\n"},
      {"", 1, 5, 3,
       "The parameter file @m.others gives ndocs=1, but @m.tassign holds only 0 lines\n"
       "Invalid word-topic assignment file, check the number of docs!\n"},
      {"1:1 3:\n", 1, 5, 3, "Invalid word-topic assignment line!\n"},
      {"3:1:2\n", 1, 5, 3, "Invalid word-topic assignment line!\n"},
      {"1:1\n3\n", 2, 5, 3, "Invalid word-topic assignment line!\n"},
      {"1:1\n1:1 5:0\n", 2, 5, 3,
       "Line 2 of @m.tassign holds word id 5, outside the vocabulary of 5 words\n"
       "Invalid word-topic assignment line!\n"},
      {"-1:0\n", 1, 5, 3,
       "Line 1 of @m.tassign holds word id -1, outside the vocabulary of 5 words\n"
       "Invalid word-topic assignment line!\n"},
      {"0:3\n", 1, 5, 3,
       "Line 1 of @m.tassign holds topic 3, outside the 3 topics\n"
       "Invalid word-topic assignment line!\n"},
      {"0:-2\n", 1, 5, 3,
       "Line 1 of @m.tassign holds topic -2, outside the 3 topics\n"
       "Invalid word-topic assignment line!\n"},
      {"0:0\n", 1, 0, 3,
       "Line 1 of @m.tassign holds word id 0, outside the vocabulary of 0 words\n"
       "Invalid word-topic assignment line!\n"},
      {"0:0\n", 1, 5, 0,
       "The parameter file @m.others gives ntopics=0, but a model needs at least one topic!\n"},
      {"0:0\n", 1, 5, -3,
       "The parameter file @m.others gives ntopics=-3, but a model needs at least one topic!\n"},
      {"0:0\n", -1, 5, 3,
       "The parameter file @m.others gives ndocs=-1, a negative number of documents!\n"},
      {"0:0\n", 1, -2, 3,
       "The parameter file @m.others gives nwords=-2, a negative vocabulary size!\n"},
      // A parameter file claiming two billion documents over three lines fails on the count,
      // without first making two billion rows.
      {"0:0\n1:1\n2:2\n", 2000000000, 5, 3,
       "The parameter file @m.others gives ndocs=2000000000, but @m.tassign holds only 3 lines\n"
       "Invalid word-topic assignment file, check the number of docs!\n"},
      // A vocabulary neither the assignments nor the word map back sizes nothing.
      {"0:0\n", 1, 20000000, 3,
       "The parameter file @m.others gives nwords=20000000, but @m.tassign uses 1 word ids and "
       "@wordmap.txt holds 1000 words!\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    if (c.file != nullptr) {
      ASSERT_TRUE(WriteFile(dir.File("m.tassign"), c.file));
    }
    TopicModel model;
    // Runs even when there is no assignment file, so the word map is present in each case and
    // cannot be the cause of the failure.
    SetSizes(model, dir, c.ndocs, c.nwords, c.ntopics);
    std::string expected = c.messages;
    // Each pass replaces the first @ still left, so messages that name several files are filled in
    // completely. The directory path ends with its separator, so @m.tassign turns into the full
    // path of the file.
    for (size_t at; (at = expected.find('@')) != std::string::npos;) {
      expected.replace(at, 1, dir.path());
    }
    MessageCapture messages;
    EXPECT_EQ(LoadModel(dir.path(), "m", model), 1) << expected;
    EXPECT_EQ(messages.text(), expected);
    // Whatever was built stays consistent: the corpus counts only the documents it holds.
    if (model.train_corpus != nullptr) {
      // A failed load may leave a corpus or none. If there is one, its ndocs must match the
      // documents really held, not the number the parameters claimed, and there must be one row of
      // topics for each.
      EXPECT_EQ(model.train_corpus->ndocs, static_cast<int32_t>(model.train_corpus->docs.size()));
      EXPECT_EQ(model.trained.assignments.size(), model.train_corpus->docs.size());
    }
  }
}

}  // namespace
}  // namespace torvane
