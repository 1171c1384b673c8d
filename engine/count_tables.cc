/*
 * Decides whether a model's counts can be sized and its word ids used as table indexes, then fills
 * the tables token by token. The checks read the model and change nothing; a failed one reports
 * through a printed line and its return value. The two fillers differ in what they need:
 * RecountTrained sizes the tables and checks every id and topic itself, while DrawInitialTopics
 * only adds to tables already sized and zeroed and trusts the ids, so a corpus check and
 * CountState::Size have to come before it. Both keep the word, topic and document counts in step
 * by counting each token into all of them.
 */
#include "engine/count_tables.h"

#include <cstddef>
#include <string>

#include "engine/topic_draw.h"
#include "util/memory.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane {

// Needed beside the memory checks, which take a K of 0 or less as empty tables rather than refuse
// it.
bool TopicCountUsable(const TopicModel& model) {
  if (model.ntopics > 0) return true;
  Emit("The number of topics must be greater than 0, not " + IntText(model.ntopics) + "!\n");
  return false;
}

namespace {

// Bytes of a Table of rows x cols values, its row padding included.
void AddTable(uint64_t* total, int32_t rows, int32_t cols, uint64_t item_bytes) {
  // An empty table adds nothing; returning here also keeps negative values out of the unsigned
  // casts below.
  if (rows <= 0 || cols <= 0) return;
  const uint64_t per_block = 32 / item_bytes;
  // Columns are rounded up to whole 32-byte blocks. For 10 int32_t columns a block holds 8 values,
  // so the stride is (10 + 7) / 8 * 8 = 16 values, or 64 bytes a row instead of 40.
  const uint64_t stride = (static_cast<uint64_t>(cols) + per_block - 1) / per_block * per_block;
  uint64_t row_bytes = 0;
  AddBytes(&row_bytes, stride, item_bytes);
  AddBytes(total, static_cast<uint64_t>(rows), row_bytes);
}

// Keeps a negative count from becoming a huge size when cast to uint64_t.
int32_t NonNegative(int32_t value) { return value > 0 ? value : 0; }

}  // namespace

bool TrainedTablesFit(const TopicModel& model, DocumentRows rows) {
  const int32_t docs = NonNegative(model.ndocs);
  const int32_t words = NonNegative(model.nwords);
  const int32_t topics = NonNegative(model.ntopics);
  uint64_t bytes = 0;
  AddTable(&bytes, words, topics, sizeof(int32_t));
  if (rows == DocumentRows::kDense) AddTable(&bytes, docs, topics, sizeof(int32_t));
  // topic_total and doc_total together; each is widened before the addition, which could overflow
  // in 32 bits.
  AddBytes(&bytes, static_cast<uint64_t>(topics) + static_cast<uint64_t>(docs), sizeof(int32_t));
  AddBytes(&bytes, static_cast<uint64_t>(topics), sizeof(double));  // a sampler's scratch
  return CheckMemoryFor("the count tables", bytes);
}

bool InferenceTablesFit(const TopicModel& model, int32_t new_docs, int32_t new_words,
                        DocumentRows rows) {
  const int32_t docs = NonNegative(new_docs);
  const int32_t words = NonNegative(new_words);
  // K comes from the trained model, since the new counts are sampled against its topics; only the
  // rows follow the new data.
  const int32_t topics = NonNegative(model.ntopics);
  uint64_t bytes = 0;
  AddTable(&bytes, words, topics, sizeof(int32_t));
  if (rows == DocumentRows::kDense) AddTable(&bytes, docs, topics, sizeof(int32_t));
  AddBytes(&bytes, static_cast<uint64_t>(topics) + static_cast<uint64_t>(docs), sizeof(int32_t));
  return CheckMemoryFor("the count tables of the new data", bytes);
}

int RecountTrained(TopicModel& model, DocumentRows rows) {
  CountState& state = model.trained;
  // Size zeroes the tables but leaves the assignments, which are the input of this recount.
  state.Size(model.ndocs, model.nwords, model.ntopics, rows);
  const bool doc_rows = state.has_document_rows();
  const int32_t docs = model.ndocs > 0 ? model.ndocs : 0;
  // With no documents the zeroed tables are already right, and a null train_corpus is accepted.
  if (docs == 0) return 0;
  // The loader checks ids and topics against the parameter file; this pass still refuses
  // anything that would index outside the tables, since they are sized from that file alone.
  const Corpus* corpus = model.train_corpus.get();
  if (corpus == nullptr || corpus->docs.size() < static_cast<size_t>(docs) ||
      state.assignments.size() < static_cast<size_t>(docs)) {
    Emit("The loaded model holds fewer than " + IntText(docs) + " documents!\n");
    return 1;
  }
  for (int32_t m = 0; m < docs; ++m) {
    const CorpusDocument* doc = corpus->docs[static_cast<size_t>(m)].get();
    const std::vector<int32_t>& topics = state.assignments[static_cast<size_t>(m)];
    // Equal lengths let one index n read both the word and its topic below.
    if (doc == nullptr || doc->words.size() != topics.size()) {
      Emit("Document " + IntText(m) + " of the loaded model has no topic for every token!\n");
      return 1;
    }
    int32_t* doc_counts = doc_rows ? state.doc_topic_count[m] : nullptr;
    for (size_t n = 0; n < topics.size(); ++n) {
      const int32_t w = doc->words[n];
      const int32_t t = topics[n];
      // Tested before any increment for this token, though earlier tokens are already counted when
      // it fails. With ntopics = 10, topics 0 to 9 pass and 10 is refused.
      if (w < 0 || w >= model.nwords || t < 0 || t >= model.ntopics) {
        Emit("Document " + IntText(m) + " of the loaded model holds the word " + IntText(w) +
             " with the topic " + IntText(t) + ", outside its " + IntText(model.nwords) +
             " words and " + IntText(model.ntopics) + " topics!\n");
        return 1;
      }
      ++state.word_topic_count[w][t];
      if (doc_counts != nullptr) ++doc_counts[t];
      ++state.topic_total[static_cast<size_t>(t)];
    }
    state.doc_total[static_cast<size_t>(m)] = static_cast<int32_t>(topics.size());
  }
  return 0;
}

void DrawInitialTopics(const std::vector<std::unique_ptr<CorpusDocument>>& docs, int32_t ndocs,
                       int32_t topic_count, RandomSource& random, CountState& state) {
  std::vector<std::vector<int32_t>>& assignments = state.assignments;
  // Replaces all earlier assignments; a negative ndocs leaves none, and the loop below does not
  // run.
  assignments.assign(static_cast<size_t>(ndocs > 0 ? ndocs : 0), {});
  // Compares the table's rows with doc_total, so it is meaningful only once the state has been
  // sized for these documents.
  const bool doc_rows = state.has_document_rows();
  for (int32_t m = 0; m < ndocs; ++m) {
    const std::vector<int32_t>& words = docs[static_cast<size_t>(m)]->words;
    std::vector<int32_t>& topics = assignments[static_cast<size_t>(m)];
    topics.resize(words.size());
    int32_t* doc_counts = doc_rows ? state.doc_topic_count[m] : nullptr;
    for (size_t n = 0; n < words.size(); ++n) {
      const int32_t t = internal::UniformTopic(random.Draw15(), topic_count);
      topics[n] = t;
      ++state.word_topic_count[words[n]][t];
      if (doc_counts != nullptr) ++doc_counts[t];
      ++state.topic_total[static_cast<size_t>(t)];
    }
    state.doc_total[static_cast<size_t>(m)] = static_cast<int32_t>(words.size());
  }
}

// Checks the corpus a reader handed over before its ids index the tables.
bool TrainingCorpusUsable(const TopicModel& model) {
  // Dereferenced untested: the caller must have set train_corpus.
  const Corpus& corpus = *model.train_corpus;
  if (model.ndocs < 0 || corpus.docs.size() < static_cast<size_t>(model.ndocs)) {
    Emit("The training data holds fewer than " + IntText(model.ndocs) + " documents!\n");
    return false;
  }
  for (int32_t m = 0; m < model.ndocs; ++m) {
    const CorpusDocument* doc = corpus.docs[static_cast<size_t>(m)].get();
    bool usable = doc != nullptr;
    if (usable) {
      // The result stays false after the first bad id; an empty document passes.
      for (int32_t w : doc->words) usable = usable && w >= 0 && w < model.nwords;
    }
    if (!usable) {
      Emit("Document " + IntText(m) + " of the training data does not match its word map!\n");
      return false;
    }
  }
  return true;
}

// Checks the new corpus a reader handed over before its ids index the tables.
bool NewCorpusUsable(const TopicModel& model) {
  const Corpus& corpus = *model.new_corpus;
  // A negative new_ndocs wraps to a huge value here, but the test below returns before it is used.
  const size_t docs = static_cast<size_t>(model.new_ndocs);
  if (model.new_ndocs < 0 || model.new_nwords < 0 || corpus.docs.size() < docs ||
      corpus.local_docs.size() < docs ||
      corpus.local_to_global.size() < static_cast<size_t>(model.new_nwords)) {
    Emit("The new data does not hold " + IntText(model.new_ndocs) + " documents over " +
         IntText(model.new_nwords) + " known words!\n");
    return false;
  }
  // Every local word must map into the trained vocabulary, even one that no token uses.
  for (int32_t l = 0; l < model.new_nwords; ++l) {
    const int32_t g = corpus.local_to_global[static_cast<size_t>(l)];
    if (g < 0 || g >= model.nwords) {
      Emit("Word " + IntText(l) + " of the new data maps to the id " + IntText(g) +
           ", outside the trained model!\n");
      return false;
    }
  }
  for (size_t m = 0; m < docs; ++m) {
    const CorpusDocument* trained = corpus.docs[m].get();
    const CorpusDocument* local = corpus.local_docs[m].get();
    // The null tests come first, so the lengths are read only from documents that exist.
    bool usable =
        trained != nullptr && local != nullptr && trained->words.size() == local->words.size();
    // Testing usable first keeps a null document from being read and stops at the first mismatch.
    for (size_t n = 0; usable && n < trained->words.size(); ++n) {
      // Both copies of a token must name the same word: if local_to_global[2] is 57, local id 2
      // needs trained id 57. The local id's range is tested before it indexes the map.
      usable = trained->words[n] >= 0 && trained->words[n] < model.nwords && local->words[n] >= 0 &&
               local->words[n] < model.new_nwords &&
               corpus.local_to_global[static_cast<size_t>(local->words[n])] == trained->words[n];
    }
    if (!usable) {
      Emit("Document " + IntText(static_cast<int64_t>(m)) +
           " of the new data does not match the word map!\n");
      return false;
    }
  }
  return true;
}

}  // namespace torvane
