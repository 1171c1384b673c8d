// -estc over the ranks: process 0 loads the saved model as torvane-cli does and hands every
// process its run of documents (cut by tokens as for -est), with their saved topics.
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/count_tables.h"
#include "engine/sampler.h"
#include "modelfiles/model_files.h"
#include "mpi/mpi_run.h"
#include "run/save_check.h"
#include "run/tasks.h"
#include "util/output.h"

namespace torvane::mpi {
namespace {

// The parameters every rank needs of the loaded model.
struct Parameters {
  int32_t ntopics = 0;
  int32_t ndocs = 0;
  int32_t nwords = 0;
  int32_t liter = 0;
  double alpha = 0.0;
  double beta = 0.0;
};

// The first document of each rank's run, and the end: rank r holds documents
// [first[r], first[r + 1]).
std::vector<int32_t> CutDocuments(const TopicModel& model, int parts) {
  int64_t total = 0;
  for (const auto& document : model.train_corpus->docs) total += document->length;
  std::vector<int32_t> first(static_cast<size_t>(parts) + 1, model.ndocs);
  first[0] = 0;
  int64_t before = 0;
  int next = 1;
  for (int32_t m = 0; m < model.ndocs; ++m) {
    const auto owner = total == 0 ? 0
                                  : static_cast<int>(std::min<__int128>(
                                        static_cast<__int128>(before) * parts / total, parts - 1));
    while (next <= owner) first[static_cast<size_t>(next++)] = m;
    before += model.train_corpus->docs[static_cast<size_t>(m)]->length;
  }
  return first;
}

void SendDocuments(const TopicModel& model, int32_t begin, int32_t end, int to) {
  std::vector<int32_t> lengths;
  std::vector<int32_t> words;
  std::vector<int32_t> topics;
  for (int32_t m = begin; m < end; ++m) {
    const auto& doc_words = model.train_corpus->docs[static_cast<size_t>(m)]->words;
    const auto& doc_topics = model.trained.assignments[static_cast<size_t>(m)];
    lengths.push_back(static_cast<int32_t>(doc_words.size()));
    words.insert(words.end(), doc_words.begin(), doc_words.end());
    topics.insert(topics.end(), doc_topics.begin(), doc_topics.end());
  }
  const int64_t sizes[2] = {static_cast<int64_t>(lengths.size()),
                            static_cast<int64_t>(words.size())};
  MPI_Send(sizes, 2, MPI_INT64_T, to, 0, MPI_COMM_WORLD);
  SendInts(lengths.data(), lengths.size(), to);
  SendInts(words.data(), words.size(), to);
  SendInts(topics.data(), topics.size(), to);
}

void ReceiveDocuments(TopicModel& model) {
  int64_t sizes[2] = {0, 0};
  MPI_Recv(sizes, 2, MPI_INT64_T, 0, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  std::vector<int32_t> lengths(static_cast<size_t>(sizes[0]));
  std::vector<int32_t> words(static_cast<size_t>(sizes[1]));
  std::vector<int32_t> topics(static_cast<size_t>(sizes[1]));
  ReceiveInts(lengths.data(), lengths.size(), 0);
  ReceiveInts(words.data(), words.size(), 0);
  ReceiveInts(topics.data(), topics.size(), 0);
  model.train_corpus = std::make_unique<Corpus>();
  size_t at = 0;
  for (int32_t length : lengths) {
    const auto end = at + static_cast<size_t>(length);
    model.train_corpus->docs.push_back(std::make_unique<CorpusDocument>(std::vector<int32_t>(
        words.begin() + static_cast<ptrdiff_t>(at), words.begin() + static_cast<ptrdiff_t>(end))));
    model.trained.assignments.emplace_back(topics.begin() + static_cast<ptrdiff_t>(at),
                                           topics.begin() + static_cast<ptrdiff_t>(end));
    at = end;
  }
}

// Counts this rank's documents into its tables (the ranks' sums come with the first merge).
int CountShare(TopicModel& model, DocumentRows rows) {
  std::vector<std::vector<int32_t>> assignments = std::move(model.trained.assignments);
  model.ndocs = static_cast<int32_t>(assignments.size());
  model.train_corpus->ndocs = model.ndocs;
  model.train_corpus->nwords = model.nwords;
  model.trained.Size(model.ndocs, model.nwords, model.ntopics, rows);
  model.trained.assignments = std::move(assignments);
  return RecountTrained(model, rows);
}

}  // namespace

int SetUpContinuationOverRanks(const Ranks& ranks, TaskRun& run, Share* share) {
  TopicModel& model = run.model;
  Parameters parameters;
  int status = 0;
  if (ranks.chief()) {
    status = ClaimEstimationOutputs(run.settings.dir, &run.run_lock) != 0 ||
                     SetUpContinuation(run) != 0 || CheckSavesPossible(run) != 0
                 ? 1
                 : 0;
    // The model is read: saves of other runs may go on while this one samples.
    run.read_lock.Release();
    parameters = {model.ntopics, model.ndocs, model.nwords, model.liter, model.alpha, model.beta};
  }
  if (!AllSucceeded(status)) return 1;
  MPI_Bcast(&parameters, sizeof parameters, MPI_BYTE, 0, MPI_COMM_WORLD);
  model.ntopics = parameters.ntopics;
  model.nwords = parameters.nwords;
  model.liter = parameters.liter;
  model.alpha = parameters.alpha;
  model.beta = parameters.beta;
  share->total_docs = parameters.ndocs;
  // A prior per topic (the model's alpha file) reaches every rank as its K values.
  int32_t alpha_values = ranks.chief() ? static_cast<int32_t>(model.topic_alpha.size()) : 0;
  MPI_Bcast(&alpha_values, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  model.topic_alpha.resize(static_cast<size_t>(alpha_values));
  MPI_Bcast(model.topic_alpha.data(), alpha_values, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  try {
    if (ranks.chief()) {
      const std::vector<int32_t> first = CutDocuments(model, ranks.size);
      for (int to = 1; to < ranks.size; ++to) {
        SendDocuments(model, first[static_cast<size_t>(to)], first[static_cast<size_t>(to) + 1],
                      to);
      }
      model.train_corpus->docs.resize(static_cast<size_t>(first[1]));
      model.trained.assignments.resize(static_cast<size_t>(first[1]));
    } else {
      ReceiveDocuments(model);
    }
    status = CountShare(model, DocumentRowsFor(run.settings.sampler));
  } catch (const std::exception&) {
    // The others may wait in a send or receive of documents this rank will not reach.
    Emit("Not enough memory to load the model!\n");
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  if (!AllSucceeded(status)) return 1;
  // Rank 0 draws on as torvane-cli would; rank r from the seed given (or the generator's
  // first seed, 1) moved on as for -est.
  if (!ranks.chief()) {
    run.random.Seed(SeedOfRank(run.settings.seed ? *run.settings.seed : 1u, ranks.rank));
  }
  return 0;
}

}  // namespace torvane::mpi
