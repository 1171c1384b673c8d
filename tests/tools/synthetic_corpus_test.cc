/*
 * Tests the synthetic corpus generator, from its options to the files it writes. Most tests start
 * from the same small options and generate a corpus, then compare its documents with the mixtures
 * and topic distributions it carries as the truth. The rest cover the spelling of word ids, the
 * refusal of bad options and the two output files. Seeds are fixed, so even the statistical test
 * gives the same result on each run.
 */
#include "tools/synthetic_corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "support/test_support.h"

namespace torvane::synthetic {
namespace {

CorpusOptions SmallOptions() {
  CorpusOptions options;
  options.docs = 40;
  // 5003 = 40 * 125 + 3, so equal lengths would leave 3 tokens over.
  options.tokens = 5003;  // not a multiple of docs: the lengths must still add up exactly
  // Word w belongs to topic w % 5, so topics 0 to 2 own 21 words and topics 3 and 4 own 20.
  options.vocab = 103;    // not a multiple of topics: topics own 21 or 20 words
  options.topics = 5;
  options.alpha = 0.2;
  options.zipf = 1.2;
  options.shared = 0.25;
  options.seed = 9;
  return options;
}

TEST(SyntheticCorpusTest, IsDeterministicAndHasTheAskedShape) {
  CorpusOptions options = SmallOptions();
  Corpus corpus = Generate(options);
  const std::string text = DataFileText(corpus);
  EXPECT_EQ(text, DataFileText(Generate(options)));
  options.seed = 10;
  // Without this, a generator that ignored the seed would pass the comparison above.
  EXPECT_NE(text, DataFileText(Generate(options)));

  ASSERT_EQ(corpus.documents.size(), 40u);
  int64_t tokens = 0;
  for (const auto& document : corpus.documents) {
    EXPECT_FALSE(document.empty());
    for (int32_t w : document) ASSERT_TRUE(w >= 0 && w < 103) << w;
    tokens += static_cast<int64_t>(document.size());
  }
  EXPECT_EQ(tokens, 5003);
  for (int32_t m = 0; m < 40; ++m) {
    double sum = 0.0;
    for (int32_t k = 0; k < 5; ++k) sum += corpus.mixtures[m][k];
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
  // The data file: the count line, then one line of words per document.
  EXPECT_EQ(text.substr(0, 3), "40\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 41);
}

TEST(SyntheticCorpusTest, TopicsAreDistributionsWithDisjointOwnWords) {
  Corpus corpus = Generate(SmallOptions());
  for (int32_t k = 0; k < 5; ++k) {
    double sum = 0.0;
    for (int32_t w = 0; w < 103; ++w) sum += corpus.TopicWordProbability(k, w);
    EXPECT_NEAR(sum, 1.0, 1e-12) << "topic " << k;
    // With 3/4 of the weight on its own words, a topic's top word is its own first word.
    std::vector<int32_t> top = corpus.TopWords(k, 8);
    ASSERT_EQ(top.size(), 8u);
    // The first word owned by topic k has id k, since k % 5 == k.
    EXPECT_EQ(top[0], k);
    for (size_t i = 1; i < top.size(); ++i) {
      EXPECT_GE(corpus.TopicWordProbability(k, top[i - 1]), corpus.TopicWordProbability(k, top[i]));
    }
  }
  // A word owned by one topic has only the background's share in every other topic.
  for (int32_t w : {1, 57, 102}) {
    const int32_t owner = w % 5;
    // Any topic but the owner shows the background share; the modulo wraps topic 4 round to topic
    // 0. For word 57 the owner is 2 and the share is read from topic 3.
    const double background = corpus.TopicWordProbability((owner + 1) % 5, w);
    for (int32_t k = 0; k < 5; ++k) {
      if (k == owner) {
        EXPECT_GT(corpus.TopicWordProbability(k, w), background) << w;
      } else {
        EXPECT_DOUBLE_EQ(corpus.TopicWordProbability(k, w), background) << w;
      }
    }
  }
}

TEST(SyntheticCorpusTest, WordCountsFollowTheModel) {
  CorpusOptions options = SmallOptions();
  // About 1900 tokens per word on average, enough for the chi-square approximation to hold.
  options.tokens = 200000;
  Corpus corpus = Generate(options);
  // Expected count of every word from the true mixtures and topics; a chi-square statistic
  // over the words far above its ~100 degrees of freedom means the draws are off.
  std::vector<double> observed(103), expected(103);
  for (int32_t m = 0; m < options.docs; ++m) {
    for (int32_t w : corpus.documents[m]) observed[w] += 1.0;
    for (int32_t k = 0; k < 5; ++k) {
      for (int32_t w = 0; w < 103; ++w) {
        // A token of document m is word w with probability sum over k of mixture[m][k] * P(w | k);
        // times the document's length, that is its expected count there.
        expected[w] += corpus.mixtures[m][k] * corpus.TopicWordProbability(k, w) *
                       static_cast<double>(corpus.documents[m].size());
      }
    }
  }
  double chi_square = 0.0;
  for (int32_t w = 0; w < 103; ++w) {
    chi_square += (observed[w] - expected[w]) * (observed[w] - expected[w]) / expected[w];
  }
  // With 102 degrees of freedom the statistic has mean 102 and standard deviation about 14, so 200
  // lies almost 7 deviations out.
  EXPECT_LT(chi_square, 200.0);
}

TEST(SyntheticCorpusTest, WordTextsAreDistinctAcrossLengthBoundaries) {
  EXPECT_EQ(Text(0), "ba");
  EXPECT_EQ(Text(99), "zu");
  EXPECT_EQ(Text(100), "baba");
  EXPECT_EQ(Text(10099), "zuzu");
  // There are 100 one-syllable texts and 100 * 100 of two, so three syllables begin at id 100 +
  // 10000 = 10100.
  EXPECT_EQ(Text(10100), "bababa");
  std::set<std::string> texts;
  // 20000 ids take in all three lengths.
  for (int32_t w = 0; w < 20000; ++w) texts.insert(Text(w));
  EXPECT_EQ(texts.size(), 20000u);
}

TEST(SyntheticCorpusTest, RejectsOptionsItCannotGenerate) {
  // Applies one change to the small options and returns the verdict; as those pass unchanged, a
  // message can only come from the change.
  auto with = [](auto change) {
    CorpusOptions options = SmallOptions();
    change(options);
    return CheckOptions(options);
  };
  EXPECT_EQ(CheckOptions(SmallOptions()), "");
  EXPECT_NE(with([](CorpusOptions& o) { o.docs = 0; }), "");
  // 39 tokens cannot fill 40 documents without leaving one empty.
  EXPECT_NE(with([](CorpusOptions& o) { o.tokens = o.docs - 1; }), "");
  // 2^31 is one more than an int32_t can hold.
  EXPECT_NE(with([](CorpusOptions& o) { o.tokens = int64_t{1} << 31; }), "");
  // With 4 words for 5 topics, one topic would own none.
  EXPECT_NE(with([](CorpusOptions& o) { o.vocab = o.topics - 1; }), "");
  EXPECT_NE(with([](CorpusOptions& o) { o.alpha = 0.0; }), "");
  // Comparisons with NaN are false, so a plain test for alpha <= 0 would let it through.
  EXPECT_NE(with([](CorpusOptions& o) { o.alpha = NAN; }), "");
  EXPECT_NE(with([](CorpusOptions& o) { o.shared = 1.5; }), "");
  EXPECT_EQ(with([](CorpusOptions& o) { o.topic_alpha = {1, 2, 3, 4, 5}; }), "");
  // topic_alpha needs one entry per topic, here 5.
  EXPECT_NE(with([](CorpusOptions& o) { o.topic_alpha = {1, 2, 3, 4}; }), "");
  EXPECT_NE(with([](CorpusOptions& o) { o.topic_alpha = {1, 2, 0, 4, 5}; }), "");
  EXPECT_NE(with([](CorpusOptions& o) { o.topic_alpha = {1, 2, INFINITY, 4, 5}; }), "");
  // Breaks none of the limits above, but documents times topics comes to 10^11 mixture entries.
  EXPECT_NE(with([](CorpusOptions& o) {
              o.topics = 100000;
              o.vocab = 100000;
              o.docs = 1000000;
              o.tokens = 1000000;
            }),
            "");
}

TEST(SyntheticCorpusTest, WritesTheDataAndTruthFiles) {
  // Inside torvane, testing means torvane::testing, not the GoogleTest namespace.
  testing::ScratchDir dir;
  Corpus corpus = Generate(SmallOptions());
  ASSERT_TRUE(WriteDataFile(corpus, dir.File("corpus.dat")));
  EXPECT_EQ(testing::ReadFile(dir.File("corpus.dat")), DataFileText(corpus));
  ASSERT_TRUE(WriteTruthFile(corpus, 3, dir.File("truth.tsv")));
  std::string truth = testing::ReadFile(dir.File("truth.tsv"));
  // One line for each of the 3 top words of the 5 topics.
  EXPECT_EQ(std::count(truth.begin(), truth.end(), '\n'), 15);
  // Topic 0 comes first with its top word, id 0, spelled "ba".
  EXPECT_EQ(truth.substr(0, 5), "0\tba\t");
  EXPECT_FALSE(WriteDataFile(corpus, dir.File("missing-folder/corpus.dat")));
}

}  // namespace
}  // namespace torvane::synthetic
