#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "modelfiles/model_files.h"
#include "support/distributions.h"
#include "support/engine_state.h"
#include "support/model_file_writers.h"
#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using ::torvane::testing::ReadFile;
using ::torvane::testing::ScratchDir;

using List = std::vector<WordProbability>;

// The ranking the top-words file has always shown, transcribed step for step: the reference
// the fast ranking must agree with, ties included. Recursive and quadratic on ties, so only
// for small lists.
void LiteralSort(List& a, int left, int right) {
  if (right < left) return;
  int i = left, j = right;
  WordProbability p = a[left];
  while (i < j) {
    while (a[j].probability <= p.probability && i < j) --j;
    if (i != j) a[i++] = a[j];
    while (a[i].probability >= p.probability && i < j) ++i;
    if (i != j) a[j--] = a[i];
  }
  a[i] = p;
  if (left < i) LiteralSort(a, left, i - 1);
  if (i < right) LiteralSort(a, i + 1, right);
}

List FromProbabilities(const std::vector<double>& probabilities) {
  List list;
  for (size_t w = 0; w < probabilities.size(); ++w) {
    list.push_back({static_cast<int32_t>(w), probabilities[w]});
  }
  return list;
}

std::vector<int32_t> Ids(const List& list, size_t count) {
  std::vector<int32_t> ids;
  for (size_t j = 0; j < count && j < list.size(); ++j) ids.push_back(list[j].id);
  return ids;
}

// Lists of up to `max_size` in the shapes that matter: few distinct values (long ties), one
// dominant value with scattered outliers (a trained topic), rising and falling runs, and NaNs.
List RandomList(std::mt19937& random, int shape, int max_size) {
  const int size = std::uniform_int_distribution<int>(0, max_size)(random);
  std::vector<double> values(size);
  std::uniform_int_distribution<int> level(0, shape % 2 == 0 ? 2 : 6);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int w = 0; w < size; ++w) {
    switch (shape) {
      case 0:
      case 1:
        values[w] = level(random) * 0.1;
        break;
      case 2:
        values[w] = percent(random) < 85 ? 0.01 : level(random) * 0.1;
        break;
      case 3:
        values[w] = (w / 3) * 0.1;  // rising, with ties
        break;
      case 4:
        values[w] = (size - w / 2) * 0.1;  // falling, with ties
        break;
      default:
        values[w] = percent(random) < 10 ? std::nan("") : level(random) * 0.1;
        break;
    }
  }
  return FromProbabilities(values);
}

TEST(WordRankingTest, OrdersTiesExactlyAsTheQuicksort) {
  // The two orders the file has always shown for three words.
  List rising = FromProbabilities({0.1, 0.1, 0.5});
  SortWordProbabilities(rising, 0, 2);
  EXPECT_EQ(Ids(rising, 3), (std::vector<int32_t>{2, 1, 0}));
  List flat = FromProbabilities({0.2, 0.2, 0.2});
  SortWordProbabilities(flat, 0, 2);
  EXPECT_EQ(Ids(flat, 3), (std::vector<int32_t>{0, 1, 2}));

  std::mt19937 random(11);
  for (int trial = 0; trial < 60000; ++trial) {
    // Now and then a list long enough for the scans to skip blocks of positions.
    const List original = RandomList(random, trial % 6, trial % 199 == 0 ? 700 : 40);
    const int size = static_cast<int>(original.size());
    List expected = original;
    LiteralSort(expected, 0, size - 1);

    List full = original;
    SortWordProbabilities(full, 0, size - 1);
    ASSERT_EQ(Ids(full, full.size()), Ids(expected, expected.size())) << "trial " << trial;

    // Only the first `count` positions are promised by the ranking.
    const int count = std::uniform_int_distribution<int>(0, size + 1)(random);
    List ranked = original;
    RankTopWordProbabilities(ranked, count);
    ASSERT_EQ(Ids(ranked, count), Ids(expected, count)) << "trial " << trial << " count " << count;

    // A part of the list sorts alone, as the quicksort would sort it.
    if (size > 0) {
      const int left = std::uniform_int_distribution<int>(0, size - 1)(random);
      const int right = std::uniform_int_distribution<int>(left - 1, size - 1)(random);
      List part = original;
      List literal = original;
      SortWordProbabilities(part, left, right);
      LiteralSort(literal, left, right);
      ASSERT_EQ(Ids(part, part.size()), Ids(literal, literal.size())) << "trial " << trial;
    }
  }
}

TEST(WordRankingTest, ATrainedTopicShapeMatchesTheQuicksortAtSize) {
  // One value for most words, a few counts above it: the long tie of a real phi row.
  std::mt19937 random(5);
  std::vector<double> values(4000, 0.0001);
  for (int i = 0; i < 300; ++i) {
    values[std::uniform_int_distribution<int>(0, 3999)(random)] =
        std::uniform_int_distribution<int>(2, 40)(random) * 0.0001;
  }
  const List original = FromProbabilities(values);
  List expected = original;
  LiteralSort(expected, 0, 3999);
  List full = original;
  SortWordProbabilities(full, 0, 3999);
  EXPECT_EQ(Ids(full, full.size()), Ids(expected, expected.size()));
  List top = original;
  RankTopWordProbabilities(top, 50);
  EXPECT_EQ(Ids(top, 50), Ids(expected, 50));
}

TEST(WordRankingTest, HugeListsNeedNoDeepRecursion) {
  // Rising values nest the quicksort half a list deep; a long tie walks it quadratically.
  const int size = 2000000;
  std::vector<double> rising(size);
  for (int w = 0; w < size; ++w) rising[w] = w * 1e-7;
  List list = FromProbabilities(rising);
  RankTopWordProbabilities(list, 10);
  EXPECT_EQ(Ids(list, 3), (std::vector<int32_t>{size - 1, size - 2, size - 3}));

  std::vector<double> tie(size, 1e-6);
  tie[size - 1] = 0.5;
  tie[size / 2] = 0.25;
  list = FromProbabilities(tie);
  SortWordProbabilities(list, 0, size - 1);
  // The smallest pivot trades places with the last larger word each time, as the quicksort did.
  EXPECT_EQ(Ids(list, 4), (std::vector<int32_t>{size - 1, size / 2, 2, 3}));
  EXPECT_EQ(list[size / 2].id, 1);
  EXPECT_EQ(list[size - 1].id, 0);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.probability > b.probability;
  }));
}

Table<double> Phi(const std::vector<std::vector<double>>& rows) {
  Table<double> phi;
  phi.Assign(static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows[0].size()));
  for (int32_t k = 0; k < phi.rows(); ++k) {
    for (int32_t w = 0; w < phi.cols(); ++w) phi[k][w] = rows[k][w];
  }
  return phi;
}

// The top words of `phi` over its whole vocabulary, the words' text from `words`.
std::string TopWords(const Table<double>& phi, const IdMap& words, int32_t& twords,
                     int32_t vocabulary = -1) {
  std::ostringstream out;
  WriteTopWordsOfRowsTo(out, testing::RowsOf(phi), vocabulary < 0 ? phi.cols() : vocabulary, twords,
                        [&words](int32_t id) -> const std::string* {
                          auto it = words.find(id);
                          return it == words.end() ? nullptr : &it->second;
                        });
  return out.str();
}

TEST(TopWordsFileTest, ListsRankedWordsUnderEachTopic) {
  const Table<double> phi = Phi({{0.1, 0.1, 0.5}, {0.1, 0.5, 0.1}, {0.03125, 0.9, 0.0}});
  IdMap words = {{0, "rain"}, {1, "sun"}, {2, "snow"}};
  int32_t twords = 2;
  EXPECT_EQ(TopWords(phi, words, twords),
            "Topic 0th:\n\tsnow   0.500000\n\tsun   0.100000\n"
            "Topic 1th:\n\tsun   0.500000\n\train   0.100000\n"
            "Topic 2th:\n\tsun   0.900000\n\train   0.031250\n");
  EXPECT_EQ(twords, 2);

  // More words asked for than there are: all are listed, and the count is lowered for later.
  twords = 10;
  words.erase(1);  // a word without text is left out
  EXPECT_EQ(TopWords(phi, words, twords),
            "Topic 0th:\n\tsnow   0.500000\n\train   0.100000\n"
            "Topic 1th:\n\train   0.100000\n\tsnow   0.100000\n"
            "Topic 2th:\n\train   0.031250\n\tsnow   0.000000\n");
  EXPECT_EQ(twords, 3);
}

TEST(TopWordsFileTest, EmptyVocabularyOrNoWordMapGivesHeadingsAlone) {
  const Table<double> phi = Phi({{0.5, 0.5}, {0.9, 0.1}});
  int32_t twords = 5;
  EXPECT_EQ(TopWords(phi, {}, twords), "Topic 0th:\nTopic 1th:\n");
  twords = 5;
  EXPECT_EQ(TopWords(phi, {{0, "a"}}, twords, 0), "Topic 0th:\nTopic 1th:\n");
  EXPECT_EQ(twords, 0);
}

// The files of a model: its trained words by their text, an inference result's local words
// through the trained map (a local id without one left out).
TEST(TopWordsFileTest, ModelsNameTheirWordsThroughTheWordMap) {
  TopicModel model;
  testing::BuildTrainedState(model, {{0, 1, 1}, {2}}, {{0, 0, 0}, {0}}, 3, 1);
  model.alpha = 0.5;
  model.beta = 0.0;
  model.word_of_id = {{0, "zero"}, {1, "one"}, {2, "two"}};
  int32_t twords = 2;
  std::ostringstream trained;
  WriteTopWordsTo(trained, model, twords);
  EXPECT_EQ(trained.str(), "Topic 0th:\n\tone   0.500000\n\tzero   0.250000\n");

  testing::BuildNewState(model, {{1, 0}}, {{0, 1}}, {1, 0}, {{0, 0}});
  model.new_nwords = 3;  // local 2 has no entry in the map: left out
  model.new_docs.word_topic_count.Assign(3, 1);
  model.new_docs.word_topic_count[0][0] = 1;
  model.new_docs.word_topic_count[1][0] = 1;
  twords = 4;
  std::ostringstream fresh;
  WriteInferenceTopWordsTo(fresh, model, twords);
  EXPECT_EQ(fresh.str(), "Topic 0th:\n\tone   0.500000\n\tzero   0.333333\n");
  EXPECT_EQ(twords, 3);

  ScratchDir dir;
  MessageCapture messages;
  EXPECT_EQ(testing::WriteTopWords(dir.File("x/t"), model, twords), 1);
  EXPECT_EQ(messages.text(), "Cannot open file " + dir.File("x/t") + " to save!\n");
}

}  // namespace
}  // namespace torvane
