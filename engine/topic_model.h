// The engine's one record: the settings of a run, its corpora, the count tables of collapsed
// Gibbs sampling for the training corpus and for new documents, and the distributions computed
// from them. M = ndocs, V = nwords, K = ntopics; for inference M' = new_ndocs, V' = new_nwords.
#ifndef TORVANE_ENGINE_TOPIC_MODEL_H_
#define TORVANE_ENGINE_TOPIC_MODEL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corpus/corpus.h"
#include "util/folder_lock.h"
#include "util/table.h"

namespace torvane {

// The engine's task; the command line's task flag chooses it.
enum TaskMode : int32_t {
  kTaskNone = 0,
  kTaskEstimate = 1,  // "-est"
  kTaskContinue = 2,  // "-estc"
  kTaskInfer = 3,     // "-inf"
};

// Which sampler sweeps the tokens (extension of the command line, "-sampler").
enum SamplerKind : int32_t {
  kSamplerDense = 0,   // "dense": K weights per token, the 15-bit draw of saved runs
  kSamplerSparse = 1,  // "sparse": the same conditional split into three buckets, 53-bit draws
};

struct RunSnapshot;  // engine/run_snapshot.h

// How a caller watches and stops a run; kept by the caller, never reset with the model.
struct RunControl {
  // Called after every completed iteration with its number counted from 1 within this run,
  // and the run's number of iterations. May be called from the thread that runs the loop.
  std::function<void(int32_t done, int32_t total)> on_iteration;
  // Called with each log-likelihood per token that -llstep prints, just after its line.
  std::function<void(double value)> on_log_likelihood;
  // Set from any thread: the loop stops after the iteration under way (and its save) ends.
  std::atomic<bool> stop_requested{false};
  // Set from any thread to ask for one RunSnapshot: after the next completed iteration (once
  // on_iteration has heard of it) the loop clears the request and passes the snapshot, with up
  // to snapshot_words words per topic, to on_snapshot on its own thread.
  std::atomic<bool> snapshot_requested{false};
  int32_t snapshot_words = 10;
  std::function<void(const RunSnapshot& snapshot)> on_snapshot;
};

struct TopicModel {
  TopicModel();  // empty tables, no corpus, then ResetToDefaults()
  TopicModel(const TopicModel&) = delete;
  TopicModel& operator=(const TopicModel&) = delete;

  // Every setting back to its default, every table emptied, both corpora released. Leaves
  // new_liter, word_of_id and `control` as they are.
  void ResetToDefaults();

  // Settings and file names.
  std::string word_map_file;     // "wordmap.txt", inside dir
  std::string train_log_file;    // "trainlog.txt"; reserved, never opened
  std::string assign_suffix;     // ".tassign"
  std::string theta_suffix;      // ".theta"
  std::string phi_suffix;        // ".phi"
  std::string params_suffix;     // ".others"
  std::string top_words_suffix;  // ".twords"
  std::string dir;               // "./"; every path is dir + file name
  std::string dfile;             // "trndocs.dat"
  std::string model_name;        // "model-final"
  int32_t task = kTaskNone;

  std::unique_ptr<Corpus> train_corpus;
  std::unique_ptr<Corpus> new_corpus;
  IdMap word_of_id;  // filled from the word map file when top words are written

  int32_t ndocs = 0;      // M
  int32_t nwords = 0;     // V
  int32_t ntopics = 100;  // K
  double alpha = 0.5;
  double beta = 0.1;
  int32_t niters = 2000;
  int32_t liter = 0;       // last estimation iteration reached
  int32_t savestep = 200;  // 0 or less: no intermediate saves
  int32_t twords = 0;      // 0 or less: no top-words file
  int32_t withrawdata = 0;

  // Extension of the command line (never produced by the dialog): seeds every set-up's
  // generator instead of the clock, so the same seed and input give the same files.
  std::optional<uint32_t> seed;
  // Further extensions (never produced by the dialog): the sampler ("-sampler"), the number of
  // threads that share a sweep ("-nthreads"; 1 keeps the sequential chain) and the interval of
  // the log-likelihood line ("-llstep"; 0 prints none).
  int32_t sampler = kSamplerDense;
  int32_t nthreads = 1;
  int32_t llstep = 0;

  // Trained state.
  AlignedVector<double> topic_weights;            // K: the sampler's scratch
  std::vector<std::vector<int32_t>> assignments;  // M rows, one topic per token
  Table<int32_t> word_topic_count;   // word x topic (V x K): tokens of word w in topic k
  Table<int32_t> doc_topic_count;    // doc x topic (M x K): tokens of document m in topic k
  std::vector<int32_t> topic_total;  // K: tokens in topic k
  std::vector<int32_t> doc_total;    // M: tokens of document m
  Table<double> theta;               // doc x topic (M x K)
  Table<double> phi;                 // topic x word (K x V)

  // Inference state; the trained tables above stay fixed during inference.
  int32_t new_liter = 0;
  int32_t new_ndocs = 0;                              // M'
  int32_t new_nwords = 0;                             // V'
  std::vector<std::vector<int32_t>> new_assignments;  // M' rows
  Table<int32_t> new_word_topic_count;                // local word x topic (V' x K)
  Table<int32_t> new_doc_topic_count;                 // new doc x topic (M' x K)
  std::vector<int32_t> new_topic_total;               // K
  std::vector<int32_t> new_doc_total;                 // M'
  Table<double> new_theta;                            // new doc x topic (M' x K)
  Table<double> new_phi;                              // topic x local word (K x V')

  // The run's claim on the files it writes (held from set-up to the end of the run) and its
  // shared hold on the model folder while the saved model is read (set-up only).
  FolderLock run_lock;
  FolderLock read_lock;

  // Not owned; survives ResetToDefaults. Null: the run cannot be watched or stopped.
  RunControl* control = nullptr;
};

}  // namespace torvane

#endif  // TORVANE_ENGINE_TOPIC_MODEL_H_
