// The document side: every document's topic mixture (theta), its top topics, each topic's
// entropy over the documents and its most representative documents, in one pass.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "report/report.h"

namespace torvane::report {
namespace {

// Puts larger weights first and breaks ties by the smaller index, so the results do not depend on
// the sort used. As the order of a heap it leaves the lightest entry at the front.
bool Heavier(const DocumentWeight& a, const DocumentWeight& b) {
  return a.weight != b.weight ? a.weight > b.weight : a.index < b.index;
}

}  // namespace

// Fills `row` with (n_k + alpha_k) / (length + alpha_sum). `counts` is scratch space with one
// entry per topic: it must be all zero on entry and is zeroed again before returning. With both
// alphas 0.5, tokens assigned to topics 0, 0 and 1 give 2.5 / 4 = 0.625 and 1.5 / 4 = 0.375.
void ThetaRow(const ReportInput& input, double alpha_sum, size_t doc, std::vector<int32_t>& counts,
              std::vector<double>& row) {
  const std::vector<int32_t>& assigned = input.doc_topics[doc];
  for (int32_t k : assigned) ++counts[static_cast<size_t>(k)];
  const double denominator = static_cast<double>(assigned.size()) + alpha_sum;
  row.resize(counts.size());
  for (size_t k = 0; k < counts.size(); ++k) {
    row[k] = (counts[k] + input.topic_alpha[k]) / denominator;
  }
  for (int32_t k : assigned) counts[static_cast<size_t>(k)] = 0;
}

void SummarizeDocuments(const ReportInput& input, const ReportSettings& settings, Report* report) {
  const size_t topics = static_cast<size_t>(input.ntopics);
  const size_t docs = input.doc_topics.size();
  const double alpha_sum = std::accumulate(input.topic_alpha.begin(), input.topic_alpha.end(), 0.0);
  report->alpha_sum = alpha_sum;
  // Resized, not assigned, because the topics may already hold their word summaries; the documents
  // are built from nothing.
  report->topics.resize(topics);
  report->documents.assign(docs, DocumentSummary());

  // A document's best topics are among those it holds tokens of and, for the places left,
  // the topics of the largest alpha.
  const size_t per_doc = std::min(topics, static_cast<size_t>(std::max(settings.top_topics, 0)));
  // Topics without tokens in a document rank by alpha alone, so the first per_doc of this order
  // are enough to fill its places. One that the document does hold is a candidate anyway, with a
  // higher weight than its alpha alone would give.
  std::vector<int32_t> by_alpha(topics);
  std::iota(by_alpha.begin(), by_alpha.end(), 0);
  std::stable_sort(by_alpha.begin(), by_alpha.end(), [&](int32_t a, int32_t b) {
    return input.topic_alpha[static_cast<size_t>(a)] > input.topic_alpha[static_cast<size_t>(b)];
  });
  by_alpha.resize(per_doc);

  const size_t keep = static_cast<size_t>(std::max(settings.representative, 0));
  std::vector<std::vector<DocumentWeight>> best(topics);  // heaps, lightest first
  std::vector<double> n_log_n(topics, 0.0);
  std::vector<int64_t> tokens(topics, 0);
  std::vector<int32_t> counts(topics, 0);
  std::vector<int32_t> held;
  std::vector<DocumentWeight> candidates;
  for (size_t m = 0; m < docs; ++m) {
    const std::vector<int32_t>& assigned = input.doc_topics[m];
    held.clear();
    for (int32_t k : assigned) {
      // The count is 0 only at a topic's first token, so `held` lists each topic once.
      if (counts[static_cast<size_t>(k)]++ == 0) held.push_back(k);
    }
    const double denominator = static_cast<double>(assigned.size()) + alpha_sum;
    candidates.clear();
    for (int32_t k : held) {
      const int32_t n = counts[static_cast<size_t>(k)];
      const double weight = (n + input.topic_alpha[static_cast<size_t>(k)]) / denominator;
      n_log_n[static_cast<size_t>(k)] += n * std::log(static_cast<double>(n));
      tokens[static_cast<size_t>(k)] += n;
      candidates.push_back({k, weight});
      if (keep == 0) continue;
      std::vector<DocumentWeight>& heap = best[static_cast<size_t>(k)];
      const DocumentWeight entry{static_cast<int32_t>(m), weight};
      if (heap.size() < keep) {
        heap.push_back(entry);
        std::push_heap(heap.begin(), heap.end(), Heavier);
      } else if (Heavier(entry, heap.front())) {
        std::pop_heap(heap.begin(), heap.end(), Heavier);
        heap.back() = entry;
        std::push_heap(heap.begin(), heap.end(), Heavier);
      }
    }
    for (int32_t k : by_alpha) {
      // Held topics are candidates already; adding them again would list them twice.
      if (counts[static_cast<size_t>(k)] == 0) {
        candidates.push_back({k, input.topic_alpha[static_cast<size_t>(k)] / denominator});
      }
    }
    const size_t ranked = std::min(per_doc, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(ranked),
                      candidates.end(), Heavier);
    candidates.resize(ranked);
    DocumentSummary& summary = report->documents[m];
    summary.length = static_cast<int32_t>(assigned.size());
    summary.top_topics = candidates;
    // Only the entries this document touched are cleared, which costs less than clearing all
    // topics for each document.
    for (int32_t k : held) counts[static_cast<size_t>(k)] = 0;
  }

  for (size_t k = 0; k < topics; ++k) {
    TopicSummary& topic = report->topics[k];
    // H = -sum_m (n_mk / n_k) log(n_mk / n_k) = log n_k - (sum_m n_mk log n_mk) / n_k
    const int64_t n = tokens[k];
    // Counts of 1 and 3 in two documents give log 4 - (3 log 3) / 4, about 0.562. For a topic held
    // by a single document the two terms cancel, and the max stops rounding from leaving a value
    // below zero. A topic with no tokens keeps its initial entropy.
    if (n > 0) {
      topic.document_entropy =
          std::max(0.0, std::log(static_cast<double>(n)) - n_log_n[k] / static_cast<double>(n));
    }
    // Turns the heap order into heaviest first; a topic found in fewer than `keep` documents gets
    // a shorter list.
    std::sort(best[k].begin(), best[k].end(), Heavier);
    topic.representative = std::move(best[k]);
  }
}

}  // namespace torvane::report
