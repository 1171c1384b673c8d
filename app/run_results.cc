/*
 * Each function gathers one kind of data for display and returns it by value, sharing no state
 * with the others. The two file readers treat a file that cannot be opened as empty. The topic
 * ranking opens no file and works from the counts held in the model.
 */
#include "app/run_results.h"

#include <algorithm>
#include <fstream>
#include <string_view>

torvane::IdMap ReadWordsOfIds(const std::string& path) {
  torvane::IdMap words;
  std::ifstream in(path, std::ios::binary);
  if (in) torvane::ReadIdMapFrom(in, &words);
  return words;
}

std::vector<std::string> ReadDocumentNames(const std::string& data_path, int32_t count) {
  // The rule torvane-prep and torvane-report share: FILE.dat gives FILE.names, any other name
  // gets ".names" appended.
  constexpr std::string_view kDat = ".dat";
  std::string path = data_path;
  // The strict comparison leaves a path of just ".dat" whole, giving ".dat.names".
  if (path.size() > kDat.size() &&
      path.compare(path.size() - kDat.size(), kDat.size(), kDat) == 0) {
    path.resize(path.size() - kDat.size());
  }
  path += ".names";
  std::vector<std::string> names;
  std::ifstream in(path, std::ios::binary);
  // Read a character at a time so that a line of any length costs no more than its first part.
  constexpr size_t kLongest = 300;
  std::string line;
  bool cut = false;
  char c;
  // The count test comes first, so a zero or negative count reads nothing.
  while (static_cast<int32_t>(names.size()) < count && in.get(c)) {
    if (c != '\n') {
      if (line.size() < kLongest) {
        line += c;
      } else {
        cut = true;
      }
      continue;
    }
    if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
    // Empty lines are kept too, so that index i stays document i.
    names.push_back(cut ? line + "…" : line);
    line.clear();
    cut = false;
  }
  if (static_cast<int32_t>(names.size()) < count && (!line.empty() || cut)) {
    names.push_back(cut ? line + "…" : line);  // a last line without its line end
  }
  return names;
}

std::vector<TopicWeight> TopTopicsOfNewDocument(const torvane::TopicModel& model, int32_t m,
                                                int32_t limit) {
  std::vector<TopicWeight> topics;
  const torvane::CountState& state = model.new_docs;
  if (m < 0 || m >= model.new_ndocs || static_cast<size_t>(m) >= state.doc_total.size() ||
      static_cast<size_t>(m) >= state.assignments.size()) {
    return topics;
  }
  torvane::DocumentCounts document_counts(state, model.ntopics);
  const int32_t* counts = document_counts.Row(m);
  // With K = 2, alpha = 0.5 and counts 3 and 1, the denominator is 4 + 1 = 5 and the weights are
  // 0.7 and 0.3.
  const double denominator =
      model.new_docs.doc_total[static_cast<size_t>(m)] + model.ntopics * model.alpha;
  for (int32_t k = 0; k < model.ntopics; ++k) {
    topics.push_back({k, (counts[k] + model.alpha) / denominator});
  }
  // Clamping keeps the middle iterator within the vector: a negative limit gives no topics, one
  // above K gives all.
  const size_t keep = static_cast<size_t>(std::clamp<int32_t>(limit, 0, model.ntopics));
  std::partial_sort(topics.begin(), topics.begin() + static_cast<std::ptrdiff_t>(keep),
                    topics.end(), [](const TopicWeight& a, const TopicWeight& b) {
                      return a.weight != b.weight ? a.weight > b.weight : a.topic < b.topic;
                    });
  topics.resize(keep);
  return topics;
}
