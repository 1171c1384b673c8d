#include <algorithm>
#include <vector>

#include "modelfiles/distribution_rows.h"
#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"

namespace torvane {
namespace {

// Finds the text of a ranked id; null when the word has none, and its line is then left out.
using WordLookup = const std::string* (*)(const TopicModel& model, int32_t id);

const std::string* TrainedWord(const TopicModel& model, int32_t id) {
  auto it = model.word_of_id.find(id);
  return it == model.word_of_id.end() ? nullptr : &it->second;
}

// An inference result ranks corpus-local ids; their text is that of the trained id they stand
// for.
const std::string* NewDataWord(const TopicModel& model, int32_t id) {
  if (model.new_corpus == nullptr) return nullptr;
  const std::vector<int32_t>& local_to_global = model.new_corpus->local_to_global;
  if (id < 0 || static_cast<size_t>(id) >= local_to_global.size()) return nullptr;
  return TrainedWord(model, local_to_global[static_cast<size_t>(id)]);
}

// For every topic: "Topic <k>th:\n", then "\t<word>   <probability>\n" for each of the first
// `twords` words of the ranking. `twords` is first lowered to the vocabulary size, and the
// lowered value stays in the model for later saves.
// The phi rows are ranked one at a time, as DistributionRows hands them out.
void WriteTopics(std::ostream& out, TopicModel& model, DistributionKind kind, int32_t vocabulary,
                 WordLookup lookup) {
  if (model.twords > vocabulary) model.twords = vocabulary;
  DistributionRows phi(model, kind);
  const int32_t topics = phi.rows();
  const int32_t words = std::min(vocabulary, phi.cols());
  const int32_t count = std::min(model.twords, words);
  ChunkedText text(out);
  std::vector<WordProbability> list(static_cast<size_t>(std::max(words, 0)));
  for (int32_t k = 0; k < topics; ++k) {
    const double* row = phi.Row(k);
    for (int32_t w = 0; w < words; ++w) list[static_cast<size_t>(w)] = {w, row[w]};
    RankTopWordProbabilities(list, count);
    text.Append("Topic ");
    text.AppendInt(k);
    text.Append("th:\n");
    for (int32_t j = 0; j < count; ++j) {
      const WordProbability& entry = list[static_cast<size_t>(j)];
      const std::string* word = lookup(model, entry.id);
      if (word == nullptr) continue;
      text.Append("\t");
      text.Append(*word);
      text.Append("   ");
      text.AppendFixed6(entry.probability);
      text.Append("\n");
    }
  }
}

}  // namespace

void WriteTopWordsTo(std::ostream& out, TopicModel& model) {
  WriteTopics(out, model, DistributionKind::kPhi, model.nwords, TrainedWord);
}

void WriteInferenceTopWordsTo(std::ostream& out, TopicModel& model) {
  WriteTopics(out, model, DistributionKind::kNewPhi, model.new_nwords, NewDataWord);
}

int WriteTopWords(const std::string& path, TopicModel& model) {
  return WriteModelFile(path, [&model](std::ostream& out) { WriteTopWordsTo(out, model); });
}

int WriteInferenceTopWords(const std::string& path, TopicModel& model) {
  return WriteModelFile(path,
                        [&model](std::ostream& out) { WriteInferenceTopWordsTo(out, model); });
}

}  // namespace torvane
