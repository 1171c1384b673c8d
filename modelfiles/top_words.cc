/*
 * Lists the most probable words of each topic as text, for a trained model or for inference on new
 * data. Both entry points pick a distribution, a vocabulary size and a word lookup; the shared
 * routine then copies one topic's row at a time, ranks it and prints the head through a chunked
 * buffer.
 */
#include <algorithm>
#include <vector>

#include "modelfiles/distribution_rows.h"
#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"

namespace torvane {
namespace {

// The text of a ranked id of `model`; null when the word has none, and its line is then left out.
const std::string* TrainedWord(const TopicModel& model, int32_t id) {
  auto it = model.word_of_id.find(id);
  return it == model.word_of_id.end() ? nullptr : &it->second;
}

// An inference result ranks corpus-local ids; their text is that of the trained id they stand
// for.
const std::string* NewDataWord(const TopicModel& model, int32_t id) {
  if (model.new_corpus == nullptr) return nullptr;
  const std::vector<int32_t>& local_to_global = model.new_corpus->local_to_global;
  // An id outside the mapping gets no text, so it drops its line instead of indexing past the end.
  if (id < 0 || static_cast<size_t>(id) >= local_to_global.size()) return nullptr;
  return TrainedWord(model, local_to_global[static_cast<size_t>(id)]);
}

void WriteTopics(std::ostream& out, const TopicModel& model, int32_t& twords, DistributionKind kind,
                 int32_t vocabulary,
                 const std::string* (*lookup)(const TopicModel& model, int32_t id)) {
  DistributionRows phi(model, kind);
  // The lambda borrows `phi`, which outlives this call.
  WriteTopWordsOfRowsTo(out, {phi.rows(), phi.cols(), [&phi](int32_t k) { return phi.Row(k); }},
                        vocabulary, twords, [&](int32_t id) { return lookup(model, id); });
}

}  // namespace

void WriteTopWordsOfRowsTo(std::ostream& out, const RowSource& phi, int32_t vocabulary,
                           int32_t& twords, const WordText& word_text) {
  // The caller's own value is lowered, and only to `vocabulary`: with twords 20, vocabulary 15 and
  // 12 columns it becomes 15, while `count` is 12.
  if (twords > vocabulary) twords = vocabulary;
  const int32_t topics = phi.rows;
  const int32_t words = std::min(vocabulary, phi.cols);
  const int32_t count = std::min(twords, words);
  ChunkedText text(out);
  std::vector<WordProbability> list(static_cast<size_t>(std::max(words, 0)));
  for (int32_t k = 0; k < topics; ++k) {
    const double* row = phi.row(k);
    // Ranking reorders `list`, so ids and values are refilled per topic; starting in id order also
    // keeps the order of ties reproducible.
    for (int32_t w = 0; w < words; ++w) list[static_cast<size_t>(w)] = {w, row[w]};
    // Only the first `count` entries are sure to be in final order afterwards.
    RankTopWordProbabilities(list, count);
    text.Append("Topic ");
    text.AppendInt(k);
    text.Append("th:\n");
    for (int32_t j = 0; j < count; ++j) {
      const WordProbability& entry = list[static_cast<size_t>(j)];
      const std::string* word = word_text(entry.id);
      // A skipped word still uses up its rank, so a topic may show fewer than `count` lines.
      if (word == nullptr) continue;
      text.Append("\t");
      text.Append(*word);
      text.Append("   ");
      text.AppendFixed6(entry.probability);
      text.Append("\n");
    }
  }
}

void WriteTopWordsTo(std::ostream& out, const TopicModel& model, int32_t& twords) {
  WriteTopics(out, model, twords, DistributionKind::kPhi, model.nwords, TrainedWord);
}

void WriteInferenceTopWordsTo(std::ostream& out, const TopicModel& model, int32_t& twords) {
  WriteTopics(out, model, twords, DistributionKind::kNewPhi, model.new_nwords, NewDataWord);
}

}  // namespace torvane
