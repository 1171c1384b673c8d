// Every diagnostic against the values worked out by hand for the fixture model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "report/report.h"
#include "report_fixture.h"

namespace torvane::report {
namespace {

using testing::HandModel;

Report Built(const ReportInput& input, int32_t top = 2) {
  ReportSettings settings;
  settings.top_words = top;
  Report report;
  std::ostringstream err;
  EXPECT_TRUE(BuildReport(input, settings, &report, err)) << err.str();
  return report;
}

TEST(ReportDiagnosticsTest, HandComputedFixture) {
  const Report report = Built(HandModel());
  ASSERT_EQ(report.topics.size(), 2u);
  const TopicSummary& t0 = report.topics[0];
  const TopicSummary& t1 = report.topics[1];
  EXPECT_EQ(report.tokens, 9);
  EXPECT_EQ(t0.tokens, 4);
  EXPECT_EQ(t1.tokens, 5);
  EXPECT_DOUBLE_EQ(t0.share, 4.0 / 9);

  // Top words by phi = (n + 0.5) / (n_k + 2): a tie of counts goes to the lower id.
  ASSERT_EQ(t0.top_words.size(), 2u);
  EXPECT_EQ(t0.top_words[0].word, 0);
  EXPECT_EQ(t0.top_words[1].word, 1);
  EXPECT_DOUBLE_EQ(t0.top_words[0].probability, 2.5 / 6);
  EXPECT_EQ(t1.top_words[0].word, 2);
  EXPECT_EQ(t1.top_words[1].word, 3);
  EXPECT_DOUBLE_EQ(t1.top_words[1].probability, 2.5 / 7);

  // Effective number of words: 1 / sum q^2 with q = n_kw / n_k.
  EXPECT_DOUBLE_EQ(t0.effective_words, 2.0);
  EXPECT_NEAR(t1.effective_words, 1 / 0.52, 1e-12);
  // Distance from uniform: log V - H(q); from the corpus: KL(q || corpus counts / 9).
  const double h1 = -(0.6 * std::log(0.6) + 0.4 * std::log(0.4));
  EXPECT_NEAR(t0.uniform_distance, std::log(2.0), 1e-12);
  EXPECT_NEAR(t1.uniform_distance, std::log(4.0) - h1, 1e-12);
  EXPECT_NEAR(t0.corpus_distance, std::log(9.0 / 4), 1e-12);
  EXPECT_NEAR(t1.corpus_distance, std::log(1.8), 1e-12);
  // Exclusivity: mean over the top words of phi_k(w) / sum_j phi_j(w).
  EXPECT_NEAR(t0.exclusivity, 35.0 / 41, 1e-12);
  EXPECT_NEAR(t1.exclusivity, (6.0 / 7 + 30.0 / 37) / 2, 1e-12);
  // Document entropy: topic 0 has 3 + 1 tokens in documents 0 and 1, topic 1 has 1 + 2 + 2.
  EXPECT_NEAR(t0.document_entropy, -(0.75 * std::log(0.75) + 0.25 * std::log(0.25)), 1e-12);
  EXPECT_NEAR(t1.document_entropy, -(0.2 * std::log(0.2) + 0.8 * std::log(0.4)), 1e-12);
  // Over the three documents w0 is in {0}, w1 in {0, 1}, w2 in all, w3 in {1, 2}.
  // UMass: log((D(w1, w0) + 1) / D(w0)) = log 2 and log((2 + 1) / 3) = 0.
  EXPECT_NEAR(t0.umass, std::log(2.0), 1e-12);
  EXPECT_NEAR(t1.umass, 0.0, 1e-12);
  // NPMI: log((1/3) / (1/3 * 2/3)) / -log(1/3), and 0 for w2, found in every document.
  EXPECT_NEAR(t0.npmi, std::log(1.5) / std::log(3.0), 1e-12);
  EXPECT_NEAR(t1.npmi, 0.0, 1e-12);
  EXPECT_EQ(report.reference_documents, 3);
}

TEST(ReportDiagnosticsTest, DocumentsTopTopicsAndRepresentatives) {
  const Report report = Built(HandModel());
  // theta = (n_mk + 1) / (n_m + 2): document 2 holds topic 1 only.
  ASSERT_EQ(report.documents.size(), 3u);
  const DocumentSummary& d2 = report.documents[2];
  EXPECT_EQ(d2.length, 2);
  ASSERT_EQ(d2.top_topics.size(), 2u);
  EXPECT_EQ(d2.top_topics[0].index, 1);
  EXPECT_DOUBLE_EQ(d2.top_topics[0].weight, 0.75);
  EXPECT_EQ(d2.top_topics[1].index, 0);
  EXPECT_DOUBLE_EQ(d2.top_topics[1].weight, 0.25);
  // Representative documents hold tokens of the topic, heaviest first.
  const auto& r0 = report.topics[0].representative;
  ASSERT_EQ(r0.size(), 2u);
  EXPECT_EQ(r0[0].index, 0);
  EXPECT_DOUBLE_EQ(r0[0].weight, 4.0 / 6);
  EXPECT_EQ(r0[1].index, 1);
  const auto& r1 = report.topics[1].representative;
  ASSERT_EQ(r1.size(), 3u);
  EXPECT_EQ(r1[0].index, 2);
  EXPECT_EQ(r1[1].index, 1);
  EXPECT_EQ(r1[2].index, 0);
}

TEST(ReportDiagnosticsTest, PerTopicAlphaMovesTheta) {
  ReportInput input = HandModel();
  input.topic_alpha = {3.0, 1.0};
  const Report report = Built(input);
  EXPECT_DOUBLE_EQ(report.alpha_sum, 4.0);
  std::vector<int32_t> counts(2, 0);
  std::vector<double> row;
  ThetaRow(input, report.alpha_sum, 2, counts, row);
  EXPECT_DOUBLE_EQ(row[0], 3.0 / 6);
  EXPECT_DOUBLE_EQ(row[1], 3.0 / 6);
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 0}));
  // A document's empty topic of large alpha still ranks among its top topics.
  EXPECT_EQ(report.documents[2].top_topics[0].index, 0);  // tie at 0.5: the lower topic first
  EXPECT_EQ(report.topics[0].alpha, 3.0);
}

TEST(ReportDiagnosticsTest, EmptyTopicAndShortVocabulary) {
  ReportInput input = HandModel();
  input.ntopics = 3;
  input.topic_alpha = {1.0, 1.0, 1.0};
  const Report report = Built(input, 10);  // more top words than the vocabulary has
  const TopicSummary& empty = report.topics[2];
  EXPECT_EQ(empty.tokens, 0);
  EXPECT_EQ(empty.effective_words, 0.0);
  EXPECT_EQ(empty.document_entropy, 0.0);
  EXPECT_TRUE(empty.representative.empty());
  ASSERT_EQ(empty.top_words.size(), 4u);  // every word, at the floor beta / (V beta) = 1/4
  EXPECT_DOUBLE_EQ(empty.top_words[3].probability, 0.25);
  // Topic 0 lists its two words first, then the unseen ones by id.
  ASSERT_EQ(report.topics[0].top_words.size(), 4u);
  EXPECT_EQ(report.topics[0].top_words[2].word, 2);
  EXPECT_EQ(report.topics[0].top_words[3].word, 3);
}

TEST(ReportCoherenceTest, NpmiBoundsAndMissingWords) {
  Report report;
  report.topics.resize(2);
  report.topics[0].top_words = {{0, 0.5}, {1, 0.5}};  // in every document together
  report.topics[1].top_words = {{2, 0.5}, {3, 0.5}};  // never together; w3 in no document
  ScoreCoherence({{0, 1, 2}, {1, 0}}, 4, &report);
  EXPECT_DOUBLE_EQ(report.topics[0].npmi, 1.0);
  EXPECT_NEAR(report.topics[0].umass, std::log(3.0 / 2), 1e-12);
  EXPECT_DOUBLE_EQ(report.topics[1].npmi, -1.0);
  EXPECT_NEAR(report.topics[1].umass, std::log(1.0 / 1), 1e-12);  // D(w2) = 1; w3 gives no term
}

// Words found in many documents are held as bit sets, in few as lists: every mix of the two
// must count the same pairs as a plain count.
TEST(ReportCoherenceTest, ListsAndBitSetsCountAlike) {
  std::vector<std::vector<int32_t>> docs(640);
  for (int32_t m = 0; m < 640; ++m) {
    docs[m].push_back(0);                   // every document
    if (m % 2 == 0) docs[m].push_back(1);   // half
    if (m % 97 == 0) docs[m].push_back(2);  // a few
    if (m % 89 == 0) docs[m].push_back(3);  // a few others
  }
  Report report;
  report.topics.resize(1);
  report.topics[0].top_words = {{0, 0.4}, {1, 0.3}, {2, 0.2}, {3, 0.1}};
  ScoreCoherence(docs, 4, &report);
  const auto count = [&](int32_t a, int32_t b) {
    int n = 0;
    for (const auto& d : docs) {
      const bool has_a = std::find(d.begin(), d.end(), a) != d.end();
      const bool has_b = b < 0 || std::find(d.begin(), d.end(), b) != d.end();
      n += has_a && has_b;
    }
    return static_cast<double>(n);
  };
  double umass = 0;
  double npmi = 0;
  for (int32_t j = 1; j < 4; ++j) {
    for (int32_t i = 0; i < j; ++i) {
      umass += std::log((count(i, j) + 1) / count(i, -1));
      const double both = count(i, j) / 640;
      npmi += both == 0 ? -1
              : both == 1
                  ? 1
                  : std::log(both / (count(i, -1) / 640 * count(j, -1) / 640)) / -std::log(both);
    }
  }
  EXPECT_NEAR(report.topics[0].umass, umass, 1e-9);
  EXPECT_NEAR(report.topics[0].npmi, npmi / 6, 1e-9);
}

}  // namespace
}  // namespace torvane::report
