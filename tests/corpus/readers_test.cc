/*
 * Runs the training reader and the two new-data readers over small files and compares the
 * resulting corpus, the word map on disk and the messages. Training numbers words as it meets them
 * and writes the word map; the new-data readers load such a map, drop words it lacks and fill two
 * parallel lists, one with trained ids and one with local ids. Each test writes its input through
 * the fixture first, then calls a reader on the same paths. Failure tests also pin down what a
 * failed read leaves in the corpus.
 */
#include "corpus/readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using ::torvane::testing::FileExists;
using ::torvane::testing::ReadFile;
using ::torvane::testing::ScratchDir;
using ::torvane::testing::WriteFile;
using Ids = std::vector<std::vector<int32_t>>;

// The ids of every document of a list; a missing document shows as {-1}.
Ids IdsOf(const std::vector<std::unique_ptr<CorpusDocument>>& list) {
  Ids ids;
  for (const auto& document : list) {
    if (document == nullptr) {
      ids.push_back({-1});
      continue;
    }
    // Checked here so that every test listing ids also covers the rule that length equals the
    // number of words.
    EXPECT_EQ(document->length, static_cast<int32_t>(document->words.size()));
    ids.push_back(document->words);
  }
  return ids;
}

std::vector<std::string> RawOf(const std::vector<std::unique_ptr<CorpusDocument>>& list) {
  std::vector<std::string> raw;
  for (const auto& document : list) raw.push_back(document ? document->raw : "<missing>");
  return raw;
}

// Gives each test its own scratch directory, with one data path and one word map path in it. Data
// and TrainedMap write a file and return its path, so a call can stand directly as a reader's
// argument.
class ReadersTest : public ::testing::Test {
 protected:
  std::string Data(const std::string& content) {
    EXPECT_TRUE(WriteFile(data_path_, content));
    return data_path_;
  }
  std::string TrainedMap(const std::string& content) {
    EXPECT_TRUE(WriteFile(word_map_path_, content));
    return word_map_path_;
  }

  // Has to stay above the two paths: members are initialised in the order they are declared, and
  // both paths are built from dir_.
  ScratchDir dir_;
  const std::string data_path_ = dir_.File("data.txt");
  const std::string word_map_path_ = dir_.File("wordmap.txt");
  MessageCapture capture_;
};

// b is met first and gets 0, then a gets 1 and c gets 2, so "b a b" becomes {0, 1, 0} and "c a"
// becomes {2, 1}. The four inputs differ only in line ends, blanks, a missing final newline and a
// surplus line, none of which may change the ids.
TEST_F(ReadersTest, TrainingNumbersWordsByFirstOccurrence) {
  for (const char* content : {"2\nb a b\nc a\n", "2\r\nb a b\r\nc a\r\n", "2\n  b\ta b \nc a",
                              "2\nb a b\nc a\nlines after the last document are never read\n"}) {
    SCOPED_TRACE(::testing::PrintToString(content));
    Corpus corpus;
    ASSERT_EQ(ReadTrainingData(&corpus, Data(content), word_map_path_), 0);
    EXPECT_EQ(corpus.ndocs, 2);
    EXPECT_EQ(corpus.nwords, 3);
    EXPECT_EQ(IdsOf(corpus.docs), (Ids{{0, 1, 0}, {2, 1}}));
    EXPECT_TRUE(corpus.local_docs.empty());
    EXPECT_TRUE(corpus.local_to_global.empty());
    EXPECT_EQ(RawOf(corpus.docs), (std::vector<std::string>{"", ""}));
    // The map is ordered by word, not by id, which is why a 1 comes before b 0.
    EXPECT_EQ(ReadFile(word_map_path_), "3\na 1\nb 0\nc 2\n");
  }
  EXPECT_EQ(capture_.text(), "");
}

// Editors on some systems start a text file with a UTF-8 byte-order mark; it belongs to neither
// the count nor a word, in a data file or a word map.
TEST_F(ReadersTest, AByteOrderMarkAtTheStartIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  Corpus training;
  ASSERT_EQ(ReadTrainingData(&training, Data(bom + "2\r\nb a b\r\nc a\r\n"), word_map_path_), 0);
  EXPECT_EQ(IdsOf(training.docs), (Ids{{0, 1, 0}, {2, 1}}));

  TrainedMap(bom + "3\na 1\nb 0\nc 2\n");
  Corpus fresh;
  ASSERT_EQ(ReadNewData(&fresh, Data(bom + "1\nc a\n"), word_map_path_), 0);
  EXPECT_EQ(IdsOf(fresh.docs), (Ids{{2, 1}}));
  EXPECT_EQ(capture_.text(), "");

  // Only at the very start: elsewhere the bytes are part of a word, as any other bytes are.
  Corpus later;
  ASSERT_EQ(ReadTrainingData(&later, Data("1\n" + bom + "a a\n"), word_map_path_), 0);
  // The mark and the letter after it form one word, met first and so given 0. It is listed last
  // because its first byte, 0xEF, sorts above the letter a.
  EXPECT_EQ(ReadFile(word_map_path_), "2\na 1\n" + bom + "a 0\n");
}

// Lines beyond the count on line 1 are not read (scripts rely on that) but are worth a word on
// standard error: a count not raised after adding documents loses them without a trace.
TEST_F(ReadersTest, DocumentLinesBeyondTheCountGiveAWarning) {
  ::torvane::testing::WarningCapture warnings;
  TrainedMap("3\na 1\nb 0\nc 2\n");
  // Four lines after the count hold words: "b a", "c", "a b" and "c c". The blank lines between
  // and after them are left out of the 4 in the warning.
  const std::string extra = "2\nb a\nc\na b\n\n  \nc c\n\n";
  const std::string warning = "data file " + data_path_ +
                              " holds 4 document lines, but its first line gives 2: only the "
                              "first 2 are read\n";
  Corpus training;
  ASSERT_EQ(ReadTrainingData(&training, Data(extra), word_map_path_), 0);
  EXPECT_EQ(training.ndocs, 2);
  EXPECT_EQ(warnings.text(), warning);

  warnings.Clear();
  // The training call above wrote its own map to this path, so the trained map is put back and the
  // next read does not depend on that result.
  TrainedMap("3\na 1\nb 0\nc 2\n");
  Corpus fresh;
  ASSERT_EQ(ReadNewDataWithRaw(&fresh, Data(extra), word_map_path_), 0);
  EXPECT_EQ(RawOf(fresh.docs), (std::vector<std::string>{"b a\n", "c\n"}));
  EXPECT_EQ(warnings.text(), warning);

  // Blank lines at the end are no documents.
  warnings.Clear();
  Corpus exact;
  ASSERT_EQ(ReadNewData(&exact, Data("2\nb a\nc\n\n \r\n"), word_map_path_), 0);
  EXPECT_EQ(warnings.text(), "");
  EXPECT_EQ(capture_.text(), "");
}

TEST_F(ReadersTest, TrainingWordsAreCaseSensitiveByteStrings) {
  Corpus corpus;
  ASSERT_EQ(ReadTrainingData(&corpus, Data("2\nWord word \xe4\xb8\xad\nword \xd6\xd0 Word\n"),
                             word_map_path_),
            0);
  // Upper and lower case are different words, and so are the two non-ASCII byte sequences, which
  // get 2 and 3 in order of appearance. In the map file 0xd6 sorts before 0xe4, so id 3 is listed
  // ahead of id 2.
  EXPECT_EQ(IdsOf(corpus.docs), (Ids{{0, 1, 2}, {1, 3, 0}}));
  EXPECT_EQ(ReadFile(word_map_path_), "4\nWord 0\nword 1\n\xd6\xd0 3\n\xe4\xb8\xad 2\n");
}

TEST_F(ReadersTest, TrainingFailuresLeaveNoDocumentsAndKeepTheOldWordMap) {
  const std::string old_map = "1\nold 0\n";
  struct Case {
    const char* name;
    std::string content;
    std::string message;  // before the data path is substituted for %s
    int32_t ndocs;
  } cases[] = {
      {"empty file", "", "No document available!\n", 0},
      {"zero documents", "0\na\n", "No document available!\n", 0},
      {"negative count", "-3\na\n", "No document available!\n", -3},
      {"count not a number", "abc\na\n", "No document available!\n", 0},
      {"blank document", "3\nb a b\nc a\n   \n",
       "Data file %s: line 4 holds no word!\nInvalid (empty) document!\n", 0},
      {"empty first document", "2\n\nc a\n",
       "Data file %s: line 2 holds no word!\nInvalid (empty) document!\n", 0},
      {"file ends early", "3\na\nb\n", "Data file %s ends after 2 of 3 documents!\n", 0},
      {"huge count over a short file", "2000000000\na\nb\nc\n",
       "Data file %s ends after 3 of 2000000000 documents!\n", 0},
  };
  // The position in a message counts the first line too, so a blank third document is reported at
  // 4. The huge count has to fail after the three documents present; setting aside slots from the
  // count alone would ask for 16 GB with 8-byte pointers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.Clear();
    TrainedMap(old_map);
    Corpus corpus;
    EXPECT_EQ(ReadTrainingData(&corpus, Data(c.content), word_map_path_), 1);
    std::string message = c.message;
    // Some messages name no file, so the path is put in only where the placeholder occurs.
    if (size_t at = message.find("%s"); at != std::string::npos) {
      message.replace(at, 2, data_path_);
    }
    EXPECT_EQ(capture_.text(), message);
    // A count that is not positive stays as parsed, so -3 is kept, but a count that was accepted
    // goes back to 0 when a later document fails.
    EXPECT_EQ(corpus.ndocs, c.ndocs);
    EXPECT_EQ(corpus.nwords, 0);
    EXPECT_TRUE(corpus.docs.empty());
    // The old map is still whole after every failure, so a failed training read cannot leave a
    // model directory with a map of half the data.
    EXPECT_EQ(ReadFile(word_map_path_), old_map);
  }
}

TEST_F(ReadersTest, TrainingDataFileThatCannotBeRead) {
  Corpus corpus;
  EXPECT_EQ(ReadTrainingData(&corpus, dir_.File("absent.txt"), word_map_path_), 1);
  EXPECT_EQ(capture_.text(), "Cannot open file " + dir_.File("absent.txt") + " to read!\n");
  EXPECT_EQ(corpus.ndocs, 0);
  EXPECT_FALSE(FileExists(word_map_path_));

  // A directory (an empty data file name leaves just the model directory) is a file that
  // cannot be read, not an empty one.
  capture_.Clear();
  // On Linux a directory can be opened for reading and only the read itself fails. A reader that
  // checked just the opening would take it for an empty file and report that no document is
  // available.
  EXPECT_EQ(ReadTrainingData(&corpus, dir_.path(), word_map_path_), 1);
  EXPECT_EQ(capture_.text(), "Cannot open file " + dir_.path() + " to read!\n");
}

TEST_F(ReadersTest, TrainingWordMapThatCannotBeWrittenKeepsTheDocuments) {
  Corpus corpus;
  const std::string unwritable = dir_.File("missing/wordmap.txt");
  EXPECT_EQ(ReadTrainingData(&corpus, Data("2\nb a b\nc a\n"), unwritable), 1);
  EXPECT_EQ(capture_.text(), "Cannot open file " + unwritable + " to write!\n");
  EXPECT_EQ(corpus.ndocs, 2);
  // The documents hold three distinct words, yet nwords is still 0 when the map cannot be written.
  // A caller has to go by the return value, since filled docs alone do not mean success.
  EXPECT_EQ(corpus.nwords, 0);
  EXPECT_EQ(IdsOf(corpus.docs), (Ids{{0, 1, 0}, {2, 1}}));
}

// A document line of several megabytes is one document, and the lines after it keep their place.
TEST_F(ReadersTest, LongDocumentLinesAreReadWhole) {
  std::string long_line;
  const int kTokens = 600000;  // about 4 MB
  // The tokens cycle through tok0 to tok999, 600 times each. Since "first" already has id 0, tokN
  // gets N + 1, and "end" gets 1001, making 1002 words in all.
  for (int i = 0; i < kTokens; ++i) long_line += "tok" + std::to_string(i % 1000) + ' ';
  long_line += "end\n";
  // Guards the premise of the test: 3 << 20 is 3145728 bytes, and a shorter line could pass
  // without showing that long ones are read whole.
  ASSERT_GT(long_line.size(), size_t{3} << 20);
  Data("3\nfirst\n" + long_line + "first end\n");

  Corpus corpus;
  ASSERT_EQ(ReadTrainingData(&corpus, data_path_, word_map_path_), 0);
  ASSERT_EQ(corpus.docs.size(), 3u);
  EXPECT_EQ(corpus.docs[1]->length, kTokens + 1);
  EXPECT_EQ(corpus.docs[1]->words[999], 1000);  // tok999
  EXPECT_EQ(corpus.docs[1]->words[1000], 1);    // tok0 again
  EXPECT_EQ(corpus.docs[1]->words.back(), 1001);
  EXPECT_EQ(corpus.docs[2]->words, (std::vector<int32_t>{0, 1001}));
  EXPECT_EQ(corpus.nwords, 1002);

  TrainedMap("2\nend 0\ntok5 1\n");
  Corpus fresh;
  ASSERT_EQ(ReadNewDataWithRaw(&fresh, data_path_, word_map_path_), 0);
  ASSERT_EQ(fresh.docs.size(), 3u);
  EXPECT_EQ(fresh.docs[1]->length, kTokens / 1000);  // every tok5; the final "end" is the label
  EXPECT_EQ(fresh.docs[1]->raw, long_line);
  EXPECT_EQ(IdsOf(fresh.local_docs)[2], (std::vector<int32_t>{}));  // "first" unknown, "end" label
}

// x and y are not in the map and vanish from both lists. Local ids follow the first occurrence of
// known words across all documents: c is 0, a is 1, b is 2. local_to_global leads back to the
// trained ids, so local {0, 1, 0} maps to {2, 1, 2}.
TEST_F(ReadersTest, NewDataGetsTrainedAndLocalIds) {
  TrainedMap("3\na 1\nb 0\nc 2\n");
  Corpus corpus;
  ASSERT_EQ(ReadNewData(&corpus, Data("2\nx c a c\nb y\n"), word_map_path_), 0);
  EXPECT_EQ(corpus.ndocs, 2);
  EXPECT_EQ(corpus.nwords, 3);
  EXPECT_EQ(IdsOf(corpus.docs), (Ids{{2, 1, 2}, {0}}));
  EXPECT_EQ(IdsOf(corpus.local_docs), (Ids{{0, 1, 0}, {2}}));
  EXPECT_EQ(corpus.local_to_global, (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(RawOf(corpus.docs), (std::vector<std::string>{"", ""}));
  // Both lists own their documents through unique_ptr, so one object placed in both would be freed
  // twice.
  EXPECT_NE(corpus.docs[0].get(), corpus.local_docs[0].get());
  EXPECT_EQ(capture_.text(), "");
}

TEST_F(ReadersTest, NewDataWithRawSkipsTheLastTokenAndKeepsTheLine) {
  TrainedMap("3\na 1\nb 0\nc 2\n");
  for (const char* line_end : {"\n", "\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(line_end));
    const std::string first = std::string("x c a c") + line_end;
    const std::string second = std::string("b y") + line_end;
    Corpus corpus;
    ASSERT_EQ(ReadNewDataWithRaw(&corpus, Data("2" + std::string(line_end) + first + second),
                                 word_map_path_),
              0);
    // The first line loses its final c and the second its y, so "x c a c" leaves only c and a. The
    // raw text still has the full line with its line end, CRLF included.
    EXPECT_EQ(IdsOf(corpus.docs), (Ids{{2, 1}, {0}}));
    EXPECT_EQ(IdsOf(corpus.local_docs), (Ids{{0, 1}, {2}}));
    EXPECT_EQ(corpus.local_to_global, (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(corpus.nwords, 3);
    EXPECT_EQ(RawOf(corpus.docs), (std::vector<std::string>{first, second}));
    EXPECT_EQ(RawOf(corpus.local_docs), (std::vector<std::string>{first, second}));
  }
}

// Unlike training, new data accepts a blank line or a line of unknown words and keeps an empty
// document for it, so later documents hold their positions.
TEST_F(ReadersTest, NewDataDocumentsWithoutKnownWordsAreEmpty) {
  TrainedMap("3\na 1\nb 0\nc 2\n");
  const std::string content = "4\nx y z\n\nc\nA B c b\n";
  Corpus plain;
  ASSERT_EQ(ReadNewData(&plain, Data(content), word_map_path_), 0);
  EXPECT_EQ(IdsOf(plain.docs), (Ids{{}, {}, {2}, {2, 0}}));
  EXPECT_EQ(IdsOf(plain.local_docs), (Ids{{}, {}, {0}, {0, 1}}));
  // Only c and b occur as known words here, so nwords is 2 although the map has three entries; a
  // never gets a local id. A and B do not match a and b.
  EXPECT_EQ(plain.local_to_global, (std::vector<int32_t>{2, 0}));
  EXPECT_EQ(plain.nwords, 2);

  Corpus raw;
  ASSERT_EQ(ReadNewDataWithRaw(&raw, Data(content), word_map_path_), 0);
  EXPECT_EQ(IdsOf(raw.docs), (Ids{{}, {}, {}, {2}}));  // a one-token line has only its label
  EXPECT_EQ(raw.nwords, 1);
  EXPECT_EQ(RawOf(raw.docs)[1], "\n");
  EXPECT_EQ(capture_.text(), "");
}

TEST_F(ReadersTest, NewDataFailures) {
  const std::string map = "3\na 1\nb 0\nc 2\n";
  struct Case {
    const char* name;
    std::string word_map;  // "<none>": no word map file
    std::string data;      // "<none>": no data file
    std::string message;   // %w: word map path, %d: data path
    int32_t ndocs;
  } cases[] = {
      {"no word map file", "<none>", "1\na\n",
       "Cannot open file %w to read!\nNo word map available!\n", 0},
      {"word map without entries", "0\n", "1\na\n", "No word map available!\n", 0},
      {"word map of malformed lines", "2\na\nb 1 2\n", "1\na\n", "No word map available!\n", 0},
      {"no data file", map, "<none>", "Cannot open file %d to read!\n", 0},
      {"no documents", map, "-3\n", "No document available!\n", -3},
      {"file ends early", map, "3\na\n", "Data file %d ends after 1 of 3 documents!\n", 0},
      {"huge count over a short file", map, "2000000000\na\nb\n\n",
       "Data file %d ends after 3 of 2000000000 documents!\n", 0},
  };
  // Both readers have to give the same message and leave the same state for each case. In the
  // huge-count case the blank line counts as a document, hence 3 and not 2.
  for (bool with_raw : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_raw ? " (with raw)" : ""));
      std::remove(word_map_path_.c_str());
      std::remove(data_path_.c_str());
      if (c.word_map != "<none>") TrainedMap(c.word_map);
      if (c.data != "<none>") Data(c.data);
      capture_.Clear();
      Corpus corpus;
      const int result = with_raw ? ReadNewDataWithRaw(&corpus, data_path_, word_map_path_)
                                  : ReadNewData(&corpus, data_path_, word_map_path_);
      EXPECT_EQ(result, 1);
      std::string message = c.message;
      for (auto [key, path] : {std::pair{"%w", word_map_path_}, std::pair{"%d", data_path_}}) {
        if (size_t at = message.find(key); at != std::string::npos) message.replace(at, 2, path);
      }
      EXPECT_EQ(capture_.text(), message);
      EXPECT_EQ(corpus.ndocs, c.ndocs);
      EXPECT_EQ(corpus.nwords, 0);
      EXPECT_TRUE(corpus.docs.empty());
      EXPECT_TRUE(corpus.local_docs.empty());
      EXPECT_TRUE(corpus.local_to_global.empty());
    }
  }
}

}  // namespace
}  // namespace torvane
