/*
 * Returns a model to its starting state, repeating by hand the defaults that the struct's member
 * initializers give.
 */
#include "engine/topic_model.h"

namespace torvane {

void TopicModel::Reset() {
  ntopics = 100;
  alpha = 0.5;
  topic_alpha.clear();
  beta = 0.1;
  ndocs = 0;
  nwords = 0;
  liter = 0;
  train_corpus.reset();
  IdMap().swap(word_of_id);
  trained.Clear();
  new_liter = 0;
  new_ndocs = 0;
  new_nwords = 0;
  new_corpus.reset();
  new_docs.Clear();
}

}  // namespace torvane
