#include "engine/topic_model.h"

namespace torvane {

TopicModel::TopicModel() { ResetToDefaults(); }

void TopicModel::ResetToDefaults() {
  word_map_file = "wordmap.txt";
  train_log_file = "trainlog.txt";
  assign_suffix = ".tassign";
  theta_suffix = ".theta";
  phi_suffix = ".phi";
  params_suffix = ".others";
  top_words_suffix = ".twords";
  dir = "./";
  dfile = "trndocs.dat";
  model_name = "model-final";

  alpha = 0.5;
  task = kTaskNone;
  beta = 0.1;

  train_corpus.reset();
  new_corpus.reset();

  ndocs = 0;
  nwords = 0;
  ntopics = 100;
  niters = 2000;
  liter = 0;
  savestep = 200;
  twords = 0;
  withrawdata = 0;
  seed.reset();
  sampler = kSamplerDense;
  nthreads = 1;
  llstep = 0;

  AlignedVector<double>().swap(topic_weights);
  std::vector<std::vector<int32_t>>().swap(assignments);
  word_topic_count.Clear();
  doc_topic_count.Clear();
  std::vector<int32_t>().swap(topic_total);
  std::vector<int32_t>().swap(doc_total);
  theta.Clear();
  phi.Clear();

  new_ndocs = 0;
  new_nwords = 0;
  std::vector<std::vector<int32_t>>().swap(new_assignments);
  new_word_topic_count.Clear();
  new_doc_topic_count.Clear();
  std::vector<int32_t>().swap(new_topic_total);
  std::vector<int32_t>().swap(new_doc_total);
  new_theta.Clear();
  new_phi.Clear();

  read_lock.Release();
  run_lock.Release();
}

}  // namespace torvane
