#include "engine/count_tables.h"

#include <cstddef>
#include <string>

#include "engine/random.h"
#include "engine/topic_draw.h"
#include "util/memory.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane::internal {

bool TopicCountUsable(const TopicModel& model) {
  if (model.ntopics > 0) return true;
  Emit("The number of topics must be greater than 0, not " + IntText(model.ntopics) + "!\n");
  return false;
}

namespace {

// Bytes of a Table of rows x cols values, its row padding included.
void AddTable(uint64_t* total, int32_t rows, int32_t cols, uint64_t item_bytes) {
  if (rows <= 0 || cols <= 0) return;
  const uint64_t per_block = 32 / item_bytes;
  const uint64_t stride = (static_cast<uint64_t>(cols) + per_block - 1) / per_block * per_block;
  uint64_t row_bytes = 0;
  AddBytes(&row_bytes, stride, item_bytes);
  AddBytes(total, static_cast<uint64_t>(rows), row_bytes);
}

int32_t NonNegative(int32_t value) { return value > 0 ? value : 0; }

}  // namespace

bool TrainedTablesFit(const TopicModel& model, bool with_distributions) {
  const int32_t docs = NonNegative(model.ndocs);
  const int32_t words = NonNegative(model.nwords);
  const int32_t topics = NonNegative(model.ntopics);
  uint64_t bytes = 0;
  AddTable(&bytes, words, topics, sizeof(int32_t));
  AddTable(&bytes, docs, topics, sizeof(int32_t));
  AddBytes(&bytes, static_cast<uint64_t>(topics) + static_cast<uint64_t>(docs), sizeof(int32_t));
  AddBytes(&bytes, static_cast<uint64_t>(topics), sizeof(double));  // topic_weights
  if (with_distributions) {
    AddTable(&bytes, docs, topics, sizeof(double));
    AddTable(&bytes, topics, words, sizeof(double));
  }
  return CheckMemoryFor("the count tables", bytes);
}

bool InferenceTablesFit(const TopicModel& model, int32_t new_docs, int32_t new_words) {
  const int32_t docs = NonNegative(new_docs);
  const int32_t words = NonNegative(new_words);
  const int32_t topics = NonNegative(model.ntopics);
  uint64_t bytes = 0;
  AddTable(&bytes, words, topics, sizeof(int32_t));
  AddTable(&bytes, docs, topics, sizeof(int32_t));
  AddBytes(&bytes, static_cast<uint64_t>(topics) + static_cast<uint64_t>(docs), sizeof(int32_t));
  return CheckMemoryFor("the count tables of the new data", bytes);
}

void SizeTrainedTables(TopicModel& model) {
  const int32_t docs = model.ndocs > 0 ? model.ndocs : 0;
  // The sampler's scratch is sized with the tables, once their memory check has passed: a number
  // of topics read from a file must not allocate before it is checked.
  model.topic_weights.assign(static_cast<size_t>(model.ntopics), 0.0);
  model.word_topic_count.Assign(model.nwords, model.ntopics);
  model.doc_topic_count.Assign(docs, model.ntopics);
  model.topic_total.assign(static_cast<size_t>(model.ntopics), 0);
  model.doc_total.assign(static_cast<size_t>(docs), 0);
}

int RebuildTrainedCounts(TopicModel& model) {
  SizeTrainedTables(model);
  const int32_t docs = model.ndocs > 0 ? model.ndocs : 0;
  if (docs == 0) return 0;
  // The loader checks ids and topics against the parameter file; this pass still refuses
  // anything that would index outside the tables, since they are sized from that file alone.
  const Corpus* corpus = model.train_corpus.get();
  if (corpus == nullptr || corpus->docs.size() < static_cast<size_t>(docs) ||
      model.assignments.size() < static_cast<size_t>(docs)) {
    Emit("The loaded model holds fewer than " + IntText(docs) + " documents!\n");
    return 1;
  }
  for (int32_t m = 0; m < docs; ++m) {
    const CorpusDocument* doc = corpus->docs[static_cast<size_t>(m)].get();
    const std::vector<int32_t>& topics = model.assignments[static_cast<size_t>(m)];
    if (doc == nullptr || doc->words.size() != topics.size()) {
      Emit("Document " + IntText(m) + " of the loaded model has no topic for every token!\n");
      return 1;
    }
    int32_t* doc_counts = model.doc_topic_count[m];
    for (size_t n = 0; n < topics.size(); ++n) {
      const int32_t w = doc->words[n];
      const int32_t t = topics[n];
      if (w < 0 || w >= model.nwords || t < 0 || t >= model.ntopics) {
        Emit("Document " + IntText(m) + " of the loaded model holds the word " + IntText(w) +
             " with the topic " + IntText(t) + ", outside its " + IntText(model.nwords) +
             " words and " + IntText(model.ntopics) + " topics!\n");
        return 1;
      }
      ++model.word_topic_count[w][t];
      ++doc_counts[t];
      ++model.topic_total[static_cast<size_t>(t)];
    }
    model.doc_total[static_cast<size_t>(m)] = static_cast<int32_t>(topics.size());
  }
  return 0;
}

void DrawInitialTopics(const std::vector<std::unique_ptr<CorpusDocument>>& docs, int32_t ndocs,
                       int32_t topic_count, std::vector<std::vector<int32_t>>& assignments,
                       const CountTables& tables) {
  assignments.assign(static_cast<size_t>(ndocs > 0 ? ndocs : 0), {});
  for (int32_t m = 0; m < ndocs; ++m) {
    const std::vector<int32_t>& words = docs[static_cast<size_t>(m)]->words;
    std::vector<int32_t>& topics = assignments[static_cast<size_t>(m)];
    topics.resize(words.size());
    int32_t* doc_counts = tables.doc_counts[m];
    for (size_t n = 0; n < words.size(); ++n) {
      const int32_t t = UniformTopic(Random15(), topic_count);
      topics[n] = t;
      ++tables.word_counts[words[n]][t];
      ++doc_counts[t];
      ++tables.topic_total[static_cast<size_t>(t)];
    }
    tables.doc_total[static_cast<size_t>(m)] = static_cast<int32_t>(words.size());
  }
}

}  // namespace torvane::internal
