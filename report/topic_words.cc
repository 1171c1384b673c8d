// The word side of every topic. Counts are gathered topic by topic from the tokens, so the cost
// and the memory follow the number of tokens and never K x V.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "report/report.h"
#include "util/memory.h"

namespace torvane::report {
namespace {

// Sorts all tokens into one array bucketed by topic, then takes the topics one after another,
// counting words in a single vocabulary-sized array that is zeroed again after each topic. From
// those counts come the ranked words, the effective number of words and both distances, while each
// topic also adds its share to a sum of probabilities per word. Exclusivity divides by that sum,
// so it waits for a second pass, after the last topic.
struct WordCount {
  int32_t word;
  int32_t count;
};

bool MoreFrequent(const WordCount& a, const WordCount& b) {
  return a.count != b.count ? a.count > b.count : a.word < b.word;
}

}  // namespace

bool SummarizeTopicWords(const ReportInput& input, const ReportSettings& settings, Report* report,
                         std::ostream& err) {
  const int32_t topics = input.ntopics;
  const int32_t vocabulary = input.nwords;
  const size_t docs = input.doc_words.size();

  int64_t tokens = 0;
  for (size_t m = 0; m < docs; ++m) tokens += static_cast<int64_t>(input.doc_words[m].size());
  // Covers by_topic, then word_total, phi_sum and count per word, then offsets. A million tokens,
  // 50,000 words and 100 topics come to 4,000,000 + 1,000,000 + 808 bytes. The check runs before
  // these are allocated and before the report is touched.
  uint64_t bytes = 0;
  AddBytes(&bytes, static_cast<uint64_t>(tokens), sizeof(int32_t));
  AddBytes(&bytes, static_cast<uint64_t>(vocabulary), 2 * sizeof(int64_t) + sizeof(int32_t));
  AddBytes(&bytes, static_cast<uint64_t>(topics) + 1, sizeof(int64_t));
  if (!CheckMemoryFor("the report's topic-word counts", bytes)) {
    err << "torvane-report: not enough memory to count the topics' words\n";
    return false;
  }

  // The tokens bucketed by topic: offsets[k] .. offsets[k + 1] hold topic k's word ids.
  std::vector<int64_t> offsets(static_cast<size_t>(topics) + 1, 0);
  std::vector<int64_t> word_total(static_cast<size_t>(vocabulary), 0);
  for (size_t m = 0; m < docs; ++m) {
    // Topic k is counted in slot k + 1, so the running sum turns counts into starts: counts 2, 0,
    // 3 become offsets 0, 2, 2, 5, and the empty topic gets an empty range. Ids index directly, so
    // they must lie within K and V.
    for (int32_t k : input.doc_topics[m]) ++offsets[static_cast<size_t>(k) + 1];
    for (int32_t w : input.doc_words[m]) ++word_total[static_cast<size_t>(w)];
  }
  std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
  std::vector<int32_t> by_topic(static_cast<size_t>(tokens));
  {
    // A moving copy of the starts, because the offsets themselves are needed unchanged below.
    std::vector<int64_t> next(offsets.begin(), offsets.end() - 1);
    for (size_t m = 0; m < docs; ++m) {
      const std::vector<int32_t>& words = input.doc_words[m];
      const std::vector<int32_t>& assigned = input.doc_topics[m];
      for (size_t j = 0; j < words.size(); ++j) {
        // Words and topics are paired by position, so both rows of a document must have the same
        // length.
        by_topic[static_cast<size_t>(next[static_cast<size_t>(assigned[j])]++)] = words[j];
      }
    }
  }

  report->tokens = tokens;
  // Replaces every summary, so the document and coherence figures must be filled in after this
  // call.
  report->topics.assign(static_cast<size_t>(topics), TopicSummary());
  const double beta = input.beta;
  const double log_vocabulary = vocabulary > 0 ? std::log(static_cast<double>(vocabulary)) : 0.0;
  const size_t top = static_cast<size_t>(std::clamp(settings.top_words, 0, vocabulary));

  // Sum over topics of phi_k(w) for exclusivity: every topic adds n_kw / D_k to the words it
  // holds and beta / D_k to every word.
  std::vector<double> phi_sum(static_cast<size_t>(vocabulary), 0.0);
  double phi_floor = 0.0;
  std::vector<int32_t> count(static_cast<size_t>(vocabulary), 0);
  std::vector<WordCount> held;
  for (int32_t k = 0; k < topics; ++k) {
    TopicSummary& topic = report->topics[static_cast<size_t>(k)];
    const int64_t begin = offsets[static_cast<size_t>(k)];
    const int64_t end = offsets[static_cast<size_t>(k) + 1];
    const int64_t n = end - begin;
    topic.tokens = n;
    topic.share = tokens > 0 ? static_cast<double>(n) / static_cast<double>(tokens) : 0.0;
    topic.alpha = input.topic_alpha[static_cast<size_t>(k)];
    held.clear();
    for (int64_t i = begin; i < end; ++i) {
      const int32_t w = by_topic[static_cast<size_t>(i)];
      // The first sighting lists the word, with a placeholder count that is filled in once the
      // topic's tokens are all counted.
      if (count[static_cast<size_t>(w)]++ == 0) held.push_back({w, 0});
    }
    for (WordCount& entry : held) entry.count = count[static_cast<size_t>(entry.word)];

    const double denominator = static_cast<double>(n) + vocabulary * beta;
    phi_floor += beta / denominator;
    double entropy = 0.0;
    double squares = 0.0;
    double corpus_distance = 0.0;
    for (const WordCount& entry : held) {
      // These are raw shares without beta. A listed word occurs at least once here and so in the
      // corpus too, which keeps both logarithms finite.
      const double q = static_cast<double>(entry.count) / static_cast<double>(n);
      const double corpus =
          static_cast<double>(word_total[static_cast<size_t>(entry.word)]) / tokens;
      entropy -= q * std::log(q);
      squares += q * q;
      corpus_distance += q * std::log(q / corpus);
      phi_sum[static_cast<size_t>(entry.word)] += entry.count / denominator;
    }
    // An empty topic keeps its zeros, as 1 / squares would divide by zero. Counts 3 and 1 give
    // squares 0.625 and 1.6 effective words. Neither distance can be negative in exact arithmetic,
    // so max only removes rounding error.
    if (n > 0) {
      topic.effective_words = 1.0 / squares;
      topic.corpus_distance = std::max(0.0, corpus_distance);
      topic.uniform_distance = std::max(0.0, log_vocabulary - entropy);
    }

    const size_t ranked = std::min(top, held.size());
    std::partial_sort(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(ranked), held.end(),
                      MoreFrequent);
    topic.top_words.clear();
    for (size_t r = 0; r < ranked; ++r) {
      topic.top_words.push_back({held[r].word, (held[r].count + beta) / denominator});
    }
    // A topic with fewer words than asked for is filled up with unseen words, by id.
    for (int32_t w = 0; topic.top_words.size() < top && w < vocabulary; ++w) {
      // Unseen words share the lowest probability, so adding them by id keeps the list in order.
      // This relies on the topic's counts, which must not be cleared before it.
      if (count[static_cast<size_t>(w)] == 0) topic.top_words.push_back({w, beta / denominator});
    }
    // Clearing just the words held keeps the cost tied to tokens, not to the vocabulary.
    for (const WordCount& entry : held) count[static_cast<size_t>(entry.word)] = 0;
  }

  for (TopicSummary& topic : report->topics) {
    if (topic.top_words.empty()) continue;
    double exclusivity = 0.0;
    for (const WordScore& word : topic.top_words) {
      // With beta 0.1, V 10 and topics of 9 and 19 tokens, a word counted 4 and 2 times has
      // probabilities 0.41 and 0.105. phi_sum is 0.5 and phi_floor 0.015, so the first topic
      // scores 0.41 / 0.515, about 0.8.
      exclusivity += word.probability / (phi_sum[static_cast<size_t>(word.word)] + phi_floor);
    }
    topic.exclusivity = exclusivity / static_cast<double>(topic.top_words.size());
  }
  return true;
}

}  // namespace torvane::report
