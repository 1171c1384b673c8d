/*
 * Gathers raw pointers into a model's corpus, topics and counts, so that a sampler changes the
 * model's own state in place. Estimation points the own tables at the trained state; inference
 * points them at the new documents' state and adds the trained one as a read-only base. The
 * model's vectors must not be reallocated while the tables are in use, or the pointers dangle.
 */
#include "engine/sampler_tables.h"

#include <cstddef>

#include "engine/topic_prior.h"

namespace torvane::internal {

SamplerTables EstimationTables(TopicModel& model) {
  SamplerTables tables;
  tables.topic_count = model.ntopics;
  tables.alpha = CommonAlpha(model.topic_alpha, model.alpha, model.ntopics);
  tables.topic_alpha = AsymmetricAlpha(model.topic_alpha, model.ntopics);
  tables.beta = model.beta;
  tables.v_beta = model.nwords * model.beta;
  const size_t docs = static_cast<size_t>(model.ndocs > 0 ? model.ndocs : 0);
  tables.words.resize(docs);
  tables.topics.resize(docs);
  tables.lengths.resize(docs);
  for (size_t m = 0; m < docs; ++m) {
    tables.words[m] = model.train_corpus->docs[m]->words.data();
    tables.topics[m] = model.trained.assignments[m].data();
    // The length comes from the assignments, so the word list must hold at least as many entries.
    tables.lengths[m] = static_cast<int32_t>(model.trained.assignments[m].size());
  }
  tables.own_word_counts = &model.trained.word_topic_count;
  tables.own_topic_total = &model.trained.topic_total;
  tables.doc_counts = &model.trained.doc_topic_count;
  tables.doc_total = &model.trained.doc_total;
  return tables;
}

SamplerTables InferenceTables(TopicModel& model) {
  SamplerTables tables;
  tables.topic_count = model.ntopics;
  tables.alpha = CommonAlpha(model.topic_alpha, model.alpha, model.ntopics);
  tables.topic_alpha = AsymmetricAlpha(model.topic_alpha, model.ntopics);
  tables.beta = model.beta;
  tables.v_beta = model.nwords * model.beta;
  const Corpus& corpus = *model.new_corpus;
  const size_t docs = static_cast<size_t>(model.new_ndocs > 0 ? model.new_ndocs : 0);
  tables.words.resize(docs);
  tables.topics.resize(docs);
  tables.lengths.resize(docs);
  for (size_t m = 0; m < docs; ++m) {
    tables.words[m] = corpus.local_docs[m]->words.data();
    tables.topics[m] = model.new_docs.assignments[m].data();
    tables.lengths[m] = static_cast<int32_t>(model.new_docs.assignments[m].size());
  }
  tables.own_word_counts = &model.new_docs.word_topic_count;
  tables.own_topic_total = &model.new_docs.topic_total;
  tables.doc_counts = &model.new_docs.doc_topic_count;
  tables.doc_total = &model.new_docs.doc_total;
  const CountState& trained = model.trained;
  tables.base_word_counts = &trained.word_topic_count;
  // The documents above use local word ids, so this maps each to its trained row: if
  // local_to_global[2] is 40, own row 2 is paired with trained row 40. local_to_global must hold
  // at least new_nwords entries.
  tables.base_row_of_word.assign(corpus.local_to_global.begin(),
                                 corpus.local_to_global.begin() + model.new_nwords);
  tables.base_topic_total = &trained.topic_total;
  return tables;
}

void EnsureDocumentRows(SamplerTables& tables) {
  const int32_t docs = tables.doc_count();
  // A matching row count is taken to mean that the rows exist and are current; their contents are
  // not compared with the topics.
  if (tables.doc_counts->rows() == docs) return;
  tables.doc_counts->Assign(docs, tables.topic_count);
  for (int32_t m = 0; m < docs; ++m) {
    AddTopicCounts(tables.topics[static_cast<size_t>(m)], tables.lengths[static_cast<size_t>(m)],
                   (*tables.doc_counts)[m]);
  }
}

}  // namespace torvane::internal
