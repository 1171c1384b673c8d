// torvane-cli-mpi: one estimation shared between the processes of an MPI job. Every process
// (rank) reads and samples its own share of the documents against its copy of the word-topic
// counts; the copies are merged after every sweep, and rank 0 writes the files.
#ifndef TORVANE_MPI_MPI_RUN_H_
#define TORVANE_MPI_MPI_RUN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "corpus/corpus.h"
#include "engine/count_state.h"
#include "run/run.h"
#include "util/table.h"

namespace torvane::mpi {

// This process's place in the job (MPI_COMM_WORLD).
struct Ranks {
  int rank = 0;
  int size = 1;
  bool chief() const { return rank == 0; }
};

// True on every rank when `status` is 0 on every rank (a collective call).
bool AllSucceeded(int status);

// As AllSucceeded; when some rank failed, rank 0 emits the lowest failed rank's `said` (its
// messages, a short text), so a fault several ranks meet is told once. Collective.
bool FirstFailureSpeaks(const Ranks& ranks, int status, const std::string& said);

// Where this rank's documents lie among the documents of the whole data file.
struct Share {
  int64_t first_doc = 0;   // index of the share's first document in the whole file
  int32_t total_docs = 0;  // M of the whole file
  int64_t total_tokens = 0;
};

// Reads this rank's share of the training data file, the documents cut into P runs of about
// equal tokens, with the word ids of a one-process read (first occurrence over the whole file):
// every rank numbers the words of its share, rank 0 numbers the ranks' lists in rank order and
// hands each rank its ids back, then writes the word map to `word_map_path`. Collective; 0 on
// every rank, or 1 on every rank after the messages of the reader of one process (printed by
// rank 0, or by the rank that saw the fault).
int ReadTrainingShare(const Ranks& ranks, const std::string& data_path,
                      const std::string& word_map_path, Corpus* corpus, Share* share);

// Reads this rank's share of the new data of an inference against `word_map` (the trained word
// map, alike on every rank), cut by tokens as the training data: unknown words are dropped and
// the known ones get the local ids one process gives them (first occurrence over the whole
// file), so corpus->local_to_global is the whole file's list (V' entries, alike on every rank)
// and corpus->nwords is V'. With `with_raw` the last token of a line is not looked up. Collective;
// 0 on every rank, or 1 on every rank after the messages of the reader of one process.
int ReadNewDataShare(const Ranks& ranks, const std::string& data_path, const WordMap& word_map,
                     bool with_raw, Corpus* corpus, Share* share);

// Keeps the count copies of the ranks equal. Each merge sends the ranks' changes to the
// word-topic table and topic totals either as (word, topic, change) triples, which every rank
// gathers, or as the dense table summed over the ranks: all ranks take the same route, the sparse
// one while the pairs of all ranks are fewer bytes than the table, and the tables come out the same
// either way. Two forms of merge: AfterSweep finds the change against a copy of the table of
// the last merge; BeforeSlice/AfterSlice read it from the topics of the tokens sampled, which
// costs neither the copy nor a pass over the table.
class CountMerge {
 public:
  // kSmaller: the smaller of the two, merge by merge; the others always one route (tests and
  // benchmarks set it through TORVANE_MPI_MERGE=dense or sparse).
  enum class Route { kSmaller, kDense, kSparse };
  static Route RouteFromEnvironment();

  explicit CountMerge(Route route = Route::kSmaller) : route_(route) {}

  // Sums the ranks' initial counts (each rank counted only its own documents) into the tables
  // of every rank; keeps the copy AfterSweep needs when `keep_copy`. Collective.
  void Start(CountState& state, bool keep_copy = true);
  // Adds every rank's change since the last merge to every rank's tables. Collective.
  void AfterSweep(CountState& state);
  // Notes the topics of documents [begin, end) of `state` before they are sampled.
  void BeforeSlice(const CountState& state, int32_t begin, int32_t end);
  // Adds every rank's change to every rank's tables, this rank's read from the topics that the
  // documents noted by BeforeSlice (words from `corpus`) had then and have now. Collective.
  void AfterSlice(CountState& state, const Corpus& corpus);

  double seconds() const { return seconds_; }
  int64_t merges() const { return merges_; }
  int64_t sparse_merges() const { return sparse_merges_; }
  // The cells this rank's merges changed, summed over its merges.
  int64_t changes_sent() const { return changes_sent_; }

 private:
  struct Change {
    int32_t word;
    int32_t topic;
    int32_t delta;
  };
  // Sends `changes_` (already in this rank's tables) by the route of this merge and adds the
  // other ranks' changes to the tables.
  void Exchange(CountState& state);

  Route route_;
  Table<int32_t> merged_counts_;
  std::vector<int32_t> merged_totals_;
  std::vector<Change> changes_;
  std::vector<int32_t> dense_changes_;  // the dense route's sums, V x K
  int32_t slice_begin_ = 0;
  int32_t slice_end_ = 0;
  std::vector<int32_t> slice_topics_;   // the slice's topics before its sweep
  std::vector<int64_t> first_of_word_;  // V + 1: where each word's moves start
  std::vector<int32_t> moves_;          // topic, or -1 - topic for a token leaving it
  std::vector<int32_t> cell_sums_;      // K
  double seconds_ = 0.0;
  int64_t merges_ = 0;
  int64_t sparse_merges_ = 0;
  int64_t changes_sent_ = 0;
};

// How many slices each rank's sweep is cut into, with a merge after each: a power of two, the
// same on every rank (it depends only on the job's size), 1 for one process. The environment's
// TORVANE_MPI_SLICES, when set, chooses it (rounded up to a power of two, at most 64).
int32_t SlicesOfSweep(int ranks, int64_t total_tokens);
// The first document of each of `slices` runs of the model's documents of about equal tokens,
// and the end: slice j holds documents [first[j], first[j + 1]).
std::vector<int32_t> CutSlices(const TopicModel& model, int32_t slices);
// One sweep of documents [begin, end) of the model: a sampler over `view`, which holds those
// documents for the while and borrows the model's word-topic table and topic totals. 0, or 1
// after the message when the sampler cannot be built; the model is whole again either way.
int SweepSlice(TaskRun& run, int32_t begin, int32_t end, TopicModel& view);
// The same with the slice's documents as new documents of `view` over the rest of the counts
// (the model's table less the slice's own), which the sweep only reads: for a sampler whose
// proposals draw from the tokens it holds (mh), which must then be all the counts' tokens.
int SweepSliceOverTheRest(TaskRun& run, int32_t begin, int32_t end, TopicModel& view);
// One sweep of the model's new documents (inference over several processes) as new documents
// of `view` over the rest of the counts: the trained counts and the other processes' new counts
// (the merged new table less this process's tokens), which this sweep does not change. `view`
// keeps that table over the new words between sweeps. The model's new table holds the merged
// counts before and those plus this sweep's changes after; 0, or 1 after the message.
int SweepNewDocumentsOverTheRest(TaskRun& run, TopicModel& view);

// -optimize: refits alpha (one value per topic) and beta to the counts of every rank's
// documents, the values one process would learn from them; rank 0 prints the priors line.
// Memory that runs short keeps the priors as they were, after the message. Collective.
void LearnPriorsOverRanks(const Ranks& ranks, TopicModel& model);

// The training log-likelihood per token over every rank's documents; printed by rank 0 as one
// process prints it. Collective.
void EmitLogLikelihoodOverRanks(const Ranks& ranks, const TopicModel& model, int32_t iteration);

// Rank 0 saves the whole model as `name` through the usual commit, taking the documents and
// topics of the other ranks one rank at a time in document order while it writes the files of
// one row per document; the result (0 or 1) is every rank's. Collective. The model is lent to
// the writers during the save and is whole again when it returns.
int SaveOverRanks(const Ranks& ranks, TaskRun& run, const Share& share, const std::string& name);

// The same for an inference: the result saved under the data file's name.
int SaveInferenceOverRanks(const Ranks& ranks, TaskRun& run, const Share& share);

// -est over the job: set-up (share, word map, seed, initial topics) and the loop with its
// saves, likelihood lines and final save. 0 or 1, the same on every rank.
int SetUpEstimationOverRanks(const Ranks& ranks, TaskRun& run, Share* share);
int RunEstimationOverRanks(const Ranks& ranks, TaskRun& run, const Share& share);

// -estc over the job: process 0 loads the saved model and sends every rank its run of documents
// with their topics. 0 or 1, the same on every rank; then RunEstimationOverRanks.
int SetUpContinuationOverRanks(const Ranks& ranks, TaskRun& run, Share* share);

// -inf over the job: process 0 claims the result, loads the trained model as torvane-cli does
// and sends every rank its word-topic counts and the word map; every rank reads its share of
// the new documents and draws their initial topics. 0 or 1, the same on every rank.
int SetUpInferenceOverRanks(const Ranks& ranks, TaskRun& run, Share* share);
// The sweeps over the new documents, their counts merged after every sweep, the held-out
// likelihood lines and the save of the result.
int RunInferenceOverRanks(const Ranks& ranks, TaskRun& run, const Share& share);

// The seed of rank r's stream: rank 0 draws from `seed` itself, so one process draws as
// torvane-cli does; rank r from the seed moved on by r steps of the golden ratio.
uint32_t SeedOfRank(uint32_t seed, int rank);

// Seeds `run`'s random source on every rank: rank 0 takes the run's seed (-seed, else the
// clock, as torvane-cli does) and sends it to all; each rank then draws from SeedOfRank of it.
// Collective.
void SeedRanks(const Ranks& ranks, TaskRun& run);

// Blocking point-to-point sends of any length (MPI counts are int: long arrays go in pieces).
void SendInts(const int32_t* data, size_t count, int to);
void ReceiveInts(int32_t* data, size_t count, int from);
void SendBytes(const char* data, size_t count, int to);
void ReceiveBytes(char* data, size_t count, int from);
// MPI_Bcast from rank 0 over any length.
void BroadcastInts(int32_t* data, size_t count);
void BroadcastBytes(char* data, size_t count);
void BroadcastDoubles(double* data, size_t count);
// MPI_Allreduce(MPI_IN_PLACE, ..., MPI_SUM) over any length.
void SumInPlace(int32_t* data, size_t count);

}  // namespace torvane::mpi

#endif  // TORVANE_MPI_MPI_RUN_H_
