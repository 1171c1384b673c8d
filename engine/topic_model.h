// The state of one topic model: its parameters, its corpora and the count state of the training
// corpus, and, during an inference, the count state of the new documents. M = ndocs,
// V = nwords, K = ntopics; for inference M' = new_ndocs, V' = new_nwords.
#ifndef TORVANE_ENGINE_TOPIC_MODEL_H_
#define TORVANE_ENGINE_TOPIC_MODEL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "corpus/corpus.h"
#include "engine/count_state.h"
#include "util/table.h"

namespace torvane {

struct TopicModel {
  TopicModel() = default;
  TopicModel(const TopicModel&) = delete;
  TopicModel& operator=(const TopicModel&) = delete;

  // Every parameter back to its default and every table and corpus released, as a new model.
  void Reset();

  // Parameters, as a parameter file holds them.
  int32_t ntopics = 100;  // K
  double alpha = 0.5;
  // The document-topic prior of each topic: K values, or empty when every topic has `alpha`.
  // Set from a saved model's alpha file and by learning (-optimize); `alpha` is then their mean.
  std::vector<double> topic_alpha;
  double beta = 0.1;
  int32_t ndocs = 0;   // M
  int32_t nwords = 0;  // V
  int32_t liter = 0;   // last estimation iteration reached

  std::unique_ptr<Corpus> train_corpus;
  IdMap word_of_id;  // the text of every word id, when top words are written
  CountState trained;

  // Inference: the new documents, by trained id (docs) and by their own local ids (local_docs),
  // and their counts over V' local words; the trained state stays as the model left it.
  int32_t new_liter = 0;
  int32_t new_ndocs = 0;   // M'
  int32_t new_nwords = 0;  // V'
  std::unique_ptr<Corpus> new_corpus;
  CountState new_docs;
};

}  // namespace torvane

#endif  // TORVANE_ENGINE_TOPIC_MODEL_H_
