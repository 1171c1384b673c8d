// A save of the whole model by rank 0: the other ranks send their documents' words and topics
// in rank order, which is document order; rank 0 counts them into a model of the whole corpus
// and commits it as one process would.
#include <mpi.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "corpus/word_map_file.h"
#include "engine/count_tables.h"
#include "modelfiles/model_files.h"
#include "mpi/mpi_run.h"
#include "util/output.h"

namespace torvane::mpi {
namespace {

// One rank's documents as three arrays: lengths, then every token's word, then its topic.
struct Tokens {
  std::vector<int32_t> lengths;
  std::vector<int32_t> words;
  std::vector<int32_t> topics;
};

Tokens OwnTokens(const TopicModel& model) {
  Tokens tokens;
  for (int32_t m = 0; m < model.ndocs; ++m) {
    const auto& words = model.train_corpus->docs[static_cast<size_t>(m)]->words;
    const auto& topics = model.trained.assignments[static_cast<size_t>(m)];
    tokens.lengths.push_back(static_cast<int32_t>(words.size()));
    tokens.words.insert(tokens.words.end(), words.begin(), words.end());
    tokens.topics.insert(tokens.topics.end(), topics.begin(), topics.end());
  }
  return tokens;
}

void AddDocuments(const Tokens& tokens, TopicModel& whole) {
  size_t at = 0;
  for (int32_t length : tokens.lengths) {
    const auto end = at + static_cast<size_t>(length);
    std::vector<int32_t> words(tokens.words.begin() + static_cast<ptrdiff_t>(at),
                               tokens.words.begin() + static_cast<ptrdiff_t>(end));
    whole.trained.assignments.emplace_back(tokens.topics.begin() + static_cast<ptrdiff_t>(at),
                                           tokens.topics.begin() + static_cast<ptrdiff_t>(end));
    whole.train_corpus->docs.push_back(std::make_unique<CorpusDocument>(std::move(words)));
    at = end;
  }
}

int SaveWhole(const TaskRun& run, const Share& share, const std::string& name, const Ranks& ranks,
              bool* gathered) {
  const TopicModel& model = run.model;
  TopicModel whole;
  whole.ntopics = model.ntopics;
  whole.alpha = model.alpha;
  whole.topic_alpha = model.topic_alpha;  // saved as NAME.alpha when it holds K values
  whole.beta = model.beta;
  whole.ndocs = share.total_docs;
  whole.nwords = model.nwords;
  whole.liter = model.liter;
  whole.train_corpus = std::make_unique<Corpus>();
  whole.train_corpus->ndocs = share.total_docs;
  whole.train_corpus->nwords = model.nwords;
  whole.train_corpus->docs.reserve(static_cast<size_t>(share.total_docs));
  whole.trained.assignments.reserve(static_cast<size_t>(share.total_docs));
  AddDocuments(OwnTokens(model), whole);
  for (int from = 1; from < ranks.size; ++from) {
    int64_t sizes[2] = {0, 0};  // documents, tokens
    MPI_Recv(sizes, 2, MPI_INT64_T, from, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    Tokens tokens;
    tokens.lengths.resize(static_cast<size_t>(sizes[0]));
    tokens.words.resize(static_cast<size_t>(sizes[1]));
    tokens.topics.resize(static_cast<size_t>(sizes[1]));
    ReceiveInts(tokens.lengths.data(), tokens.lengths.size(), from);
    ReceiveInts(tokens.words.data(), tokens.words.size(), from);
    ReceiveInts(tokens.topics.data(), tokens.topics.size(), from);
    AddDocuments(tokens, whole);
  }
  *gathered = true;
  // The assignments are counted again as a loaded model's are: the tables the files are written
  // from are those of the whole corpus, whatever the ranks hold.
  std::vector<std::vector<int32_t>> assignments = std::move(whole.trained.assignments);
  whole.trained.Size(whole.ndocs, whole.nwords, whole.ntopics);
  whole.trained.assignments = std::move(assignments);
  if (RecountTrained(whole) != 0) return 1;
  int32_t twords = run.settings.twords;
  if (twords > 0) ReadIdMap(run.settings.dir + kWordMapFile, &whole.word_of_id);
  return SaveModel(run.settings.dir, name, twords, whole);
}

}  // namespace

int SaveOverRanks(const Ranks& ranks, const TaskRun& run, const Share& share,
                  const std::string& name) {
  int status = 0;
  if (ranks.chief()) {
    bool gathered = false;
    try {
      status = SaveWhole(run, share, name, ranks, &gathered);
    } catch (const std::bad_alloc&) {
      Emit("Not enough memory to gather the model for its save!\n");
      status = 1;
    }
    // Ranks whose tokens were not taken still wait on their sends, so the job cannot go on;
    // nothing was renamed yet, so every saved model stays as it was.
    if (!gathered) MPI_Abort(MPI_COMM_WORLD, 1);
  } else {
    const Tokens tokens = OwnTokens(run.model);
    const int64_t sizes[2] = {static_cast<int64_t>(tokens.lengths.size()),
                              static_cast<int64_t>(tokens.words.size())};
    MPI_Send(sizes, 2, MPI_INT64_T, 0, 0, MPI_COMM_WORLD);
    SendInts(tokens.lengths.data(), tokens.lengths.size(), 0);
    SendInts(tokens.words.data(), tokens.words.size(), 0);
    SendInts(tokens.topics.data(), tokens.topics.size(), 0);
  }
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return status;
}

}  // namespace torvane::mpi
