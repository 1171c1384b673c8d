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

// Keeps the count copies of the ranks equal: the merged word-topic table and topic totals of
// the last merge, against which a rank's sweep is a change.
class CountMerge {
 public:
  // Sums the ranks' initial counts (each rank counted only its own documents) into the tables
  // of every rank. Collective.
  void Start(CountState& state);
  // Adds every rank's change since the last merge to every rank's tables. Collective.
  void AfterSweep(CountState& state);

  double seconds() const { return seconds_; }
  int64_t merges() const { return merges_; }

 private:
  Table<int32_t> merged_counts_;
  std::vector<int32_t> merged_totals_;
  double seconds_ = 0.0;
  int64_t merges_ = 0;
};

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
