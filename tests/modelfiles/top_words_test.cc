#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "modelfiles/model_files.h"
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

void SetPhi(TopicModel& model, const std::vector<std::vector<double>>& phi) {
  model.ntopics = static_cast<int32_t>(phi.size());
  model.nwords = static_cast<int32_t>(phi[0].size());
  model.phi.Assign(model.ntopics, model.nwords);
  for (int32_t k = 0; k < model.ntopics; ++k) {
    for (int32_t w = 0; w < model.nwords; ++w) model.phi[k][w] = phi[k][w];
  }
}

TEST(TopWordsFileTest, ListsRankedWordsUnderEachTopic) {
  TopicModel model;
  SetPhi(model, {{0.1, 0.1, 0.5}, {0.1, 0.5, 0.1}, {0.03125, 0.9, 0.0}});
  model.word_of_id = {{0, "rain"}, {1, "sun"}, {2, "snow"}};
  model.twords = 2;
  ScratchDir dir;
  ASSERT_EQ(WriteTopWords(dir.File("t"), model), 0);
  EXPECT_EQ(ReadFile(dir.File("t")),
            "Topic 0th:\n\tsnow   0.500000\n\tsun   0.100000\n"
            "Topic 1th:\n\tsun   0.500000\n\train   0.100000\n"
            "Topic 2th:\n\tsun   0.900000\n\train   0.031250\n");
  EXPECT_EQ(model.twords, 2);

  // More words asked for than there are: all are listed, and the model keeps the lower count.
  model.twords = 10;
  model.word_of_id.erase(1);  // a word without text is left out
  std::ostringstream out;
  WriteTopWordsTo(out, model);
  EXPECT_EQ(model.twords, 3);
  EXPECT_EQ(out.str(),
            "Topic 0th:\n\tsnow   0.500000\n\train   0.100000\n"
            "Topic 1th:\n\train   0.100000\n\tsnow   0.100000\n"
            "Topic 2th:\n\train   0.031250\n\tsnow   0.000000\n");

  MessageCapture messages;
  EXPECT_EQ(WriteTopWords(dir.File("x/t"), model), 1);
  EXPECT_EQ(messages.text(), "Cannot open file " + dir.File("x/t") + " to save!\n");
}

TEST(TopWordsFileTest, EmptyVocabularyOrNoWordMapGivesHeadingsAlone) {
  TopicModel model;
  SetPhi(model, {{0.5, 0.5}, {0.9, 0.1}});
  model.twords = 5;
  std::ostringstream no_map;
  WriteTopWordsTo(no_map, model);
  EXPECT_EQ(no_map.str(), "Topic 0th:\nTopic 1th:\n");

  model.nwords = 0;
  model.twords = 5;
  model.word_of_id = {{0, "a"}};
  std::ostringstream empty;
  WriteTopWordsTo(empty, model);
  EXPECT_EQ(empty.str(), "Topic 0th:\nTopic 1th:\n");
  EXPECT_EQ(model.twords, 0);
}

TEST(TopWordsFileTest, InferenceNamesLocalWordsThroughTheTrainedMap) {
  TopicModel model;
  model.ntopics = 1;
  model.new_nwords = 3;
  model.new_phi.Assign(1, 3);
  model.new_phi[0][0] = 0.2;
  model.new_phi[0][1] = 0.7;
  model.new_phi[0][2] = 0.1;
  model.new_corpus = std::make_unique<Corpus>();
  model.new_corpus->local_to_global = {5, 9};  // local 2 has no entry: left out
  model.word_of_id = {{5, "five"}, {9, "nine"}, {2, "two"}};
  model.twords = 4;
  std::ostringstream out;
  WriteInferenceTopWordsTo(out, model);
  EXPECT_EQ(out.str(), "Topic 0th:\n\tnine   0.700000\n\tfive   0.200000\n");
  EXPECT_EQ(model.twords, 3);
}

}  // namespace
}  // namespace torvane
