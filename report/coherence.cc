// Coherence of each topic's top words, from the documents they occur in. Only the top words
// of all topics are tracked. A word's documents are kept as a sorted list, or as a bit set once
// the list would be the larger of the two, so every pair costs at most one pass over D bits
// and memory stays within the tokens' own.
#include <algorithm>
#include <bit>
#include <cmath>

#include "report/report.h"

namespace torvane::report {
namespace {

struct Occurrences {
  std::vector<int32_t> docs;   // ascending document numbers, or empty when `bits` is used
  std::vector<uint64_t> bits;  // document m is bit m % 64 of word m / 64
  int64_t count = 0;
  int32_t last = -1;

  bool Has(int32_t m) const {
    return ((bits[static_cast<size_t>(m) / 64] >> (static_cast<size_t>(m) % 64)) & 1u) != 0;
  }
};

int64_t Together(const Occurrences& a, const Occurrences& b) {
  if (!a.bits.empty() && !b.bits.empty()) {
    int64_t both = 0;
    for (size_t i = 0; i < a.bits.size(); ++i) both += std::popcount(a.bits[i] & b.bits[i]);
    return both;
  }
  if (!a.bits.empty() || !b.bits.empty()) {
    const Occurrences& set = a.bits.empty() ? b : a;
    const Occurrences& list = a.bits.empty() ? a : b;
    int64_t both = 0;
    for (int32_t m : list.docs) both += set.Has(m) ? 1 : 0;
    return both;
  }
  int64_t both = 0;
  auto i = a.docs.begin();
  auto j = b.docs.begin();
  while (i != a.docs.end() && j != b.docs.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++both;
      ++i;
      ++j;
    }
  }
  return both;
}

}  // namespace

void ScoreCoherence(const std::vector<std::vector<int32_t>>& docs, int32_t nwords, Report* report) {
  const int32_t total = static_cast<int32_t>(std::min<size_t>(docs.size(), INT32_MAX));
  report->reference_documents = total;
  std::vector<int32_t> slot(static_cast<size_t>(std::max(nwords, 0)), -1);
  std::vector<Occurrences> tracked;
  for (const TopicSummary& topic : report->topics) {
    for (const WordScore& word : topic.top_words) {
      int32_t& s = slot[static_cast<size_t>(word.word)];
      if (s < 0) {
        s = static_cast<int32_t>(tracked.size());
        tracked.emplace_back();
      }
    }
  }
  for (int32_t m = 0; m < total; ++m) {
    for (int32_t w : docs[static_cast<size_t>(m)]) {
      if (w < 0 || w >= nwords || slot[static_cast<size_t>(w)] < 0) continue;
      Occurrences& o = tracked[static_cast<size_t>(slot[static_cast<size_t>(w)])];
      if (o.last == m) continue;
      o.last = m;
      ++o.count;
      if (!o.bits.empty()) {
        o.bits[static_cast<size_t>(m) / 64] |= uint64_t{1} << (static_cast<size_t>(m) % 64);
        continue;
      }
      o.docs.push_back(m);
      if (o.docs.size() * 32 > static_cast<size_t>(total)) {
        o.bits.assign((static_cast<size_t>(total) + 63) / 64, 0);
        for (int32_t d : o.docs) {
          o.bits[static_cast<size_t>(d) / 64] |= uint64_t{1} << (static_cast<size_t>(d) % 64);
        }
        std::vector<int32_t>().swap(o.docs);
      }
    }
  }

  for (TopicSummary& topic : report->topics) {
    const std::vector<WordScore>& words = topic.top_words;
    double umass = 0.0;
    double npmi = 0.0;
    int64_t pairs = 0;
    for (size_t j = 1; j < words.size(); ++j) {
      const Occurrences& later = tracked[static_cast<size_t>(slot[words[j].word])];
      for (size_t i = 0; i < j; ++i) {
        const Occurrences& earlier = tracked[static_cast<size_t>(slot[words[i].word])];
        const int64_t both = Together(earlier, later);
        // UMass: log((D(w_j, w_i) + 1) / D(w_i)) with w_i the more probable word; a word found
        // in no document gives no term.
        if (earlier.count > 0) {
          umass += std::log((static_cast<double>(both) + 1.0) / static_cast<double>(earlier.count));
        }
        // NPMI: -1 for words never seen together, 1 for words in every document.
        double value = -1.0;
        if (both > 0) {
          const double p_both = static_cast<double>(both) / total;
          if (both == total) {
            value = 1.0;
          } else {
            const double p_i = static_cast<double>(earlier.count) / total;
            const double p_j = static_cast<double>(later.count) / total;
            value = std::log(p_both / (p_i * p_j)) / -std::log(p_both);
          }
        }
        npmi += value;
        ++pairs;
      }
    }
    topic.umass = umass;
    topic.npmi = pairs > 0 ? npmi / static_cast<double>(pairs) : 0.0;
  }
}

bool BuildReport(const ReportInput& input, const ReportSettings& settings, Report* report,
                 std::ostream& err) {
  if (!SummarizeTopicWords(input, settings, report, err)) return false;
  SummarizeDocuments(input, settings, report);
  ScoreCoherence(input.reference_docs.empty() && input.data_path.empty() ? input.doc_words
                                                                         : input.reference_docs,
                 input.nwords, report);
  return true;
}

}  // namespace torvane::report
