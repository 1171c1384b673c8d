// A save by rank 0 of a model whose documents are spread over the ranks. The two files of one
// row per document (assignments, theta) are written a share at a time: rank 0 writes its own
// documents' rows, then asks each other rank in turn for its documents and writes theirs, so
// that beside its own share it holds one other rank's at a time. The other files come from the
// merged word-topic tables, which every rank holds alike. Everything goes through the usual
// commit, so the files are what one process writes.
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "corpus/word_map_file.h"
#include "modelfiles/model_files.h"
#include "mpi/mpi_run.h"
#include "util/output.h"

namespace torvane::mpi {
namespace {

constexpr int kSaveTag = 7;
// Tokens per message when a rank sends its documents: the sender never copies its share whole.
constexpr size_t kBlock = size_t{1} << 20;

// What rank 0 asks of another rank during a save.
enum Request : int32_t {
  kSaveEnded = 0,   // the save is over; the request's second value is its result
  kSendTokens = 1,  // the share's document lengths, every token's word, every token's topic
  kSendTopics = 2,  // the share's document lengths and every token's topic
};

using Documents = std::vector<std::unique_ptr<CorpusDocument>>;
using Topics = std::vector<std::vector<int32_t>>;

const Documents& DocumentsOf(const TopicModel& model, bool inference) {
  return inference ? model.new_corpus->docs : model.train_corpus->docs;
}
const Topics& TopicsOf(const TopicModel& model, bool inference) {
  return inference ? model.new_docs.assignments : model.trained.assignments;
}

// Sends rows[0..], concatenated, in messages of kBlock values (the last one shorter).
template <typename RowOf>
void SendRows(size_t rows, const RowOf& row_of) {
  std::vector<int32_t> block;
  block.reserve(kBlock);
  auto send = [&block] {
    MPI_Send(block.data(), static_cast<int>(block.size()), MPI_INT32_T, 0, kSaveTag,
             MPI_COMM_WORLD);
    block.clear();
  };
  for (size_t m = 0; m < rows; ++m) {
    for (int32_t value : row_of(m)) {
      block.push_back(value);
      if (block.size() == kBlock) send();
    }
  }
  if (!block.empty()) send();
}

void ReceiveRows(int32_t* data, size_t count, int from) {
  for (size_t done = 0; done < count; done += kBlock) {
    MPI_Recv(data + done, static_cast<int>(std::min(kBlock, count - done)), MPI_INT32_T, from,
             kSaveTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
}

void SendShare(const TopicModel& model, bool inference, bool with_words) {
  const Documents& docs = DocumentsOf(model, inference);
  const Topics& topics = TopicsOf(model, inference);
  std::vector<int32_t> lengths;
  lengths.reserve(topics.size());
  int64_t tokens = 0;
  for (const auto& row : topics) {
    lengths.push_back(static_cast<int32_t>(row.size()));
    tokens += static_cast<int64_t>(row.size());
  }
  const int64_t sizes[2] = {static_cast<int64_t>(lengths.size()), tokens};
  MPI_Send(sizes, 2, MPI_INT64_T, 0, kSaveTag, MPI_COMM_WORLD);
  SendRows(1, [&lengths](size_t) -> const std::vector<int32_t>& { return lengths; });
  if (with_words) {
    SendRows(docs.size(),
             [&docs](size_t m) -> const std::vector<int32_t>& { return docs[m]->words; });
  }
  SendRows(topics.size(), [&topics](size_t m) -> const std::vector<int32_t>& { return topics[m]; });
}

// The other ranks: send the documents rank 0 asks for until it says the save is over.
int ServeSave(const TopicModel& model, bool inference) {
  for (;;) {
    int32_t request[2] = {kSaveEnded, 1};
    MPI_Recv(request, 2, MPI_INT32_T, 0, kSaveTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (request[0] == kSaveEnded) return request[1];
    try {
      SendShare(model, inference, request[0] == kSendTokens);
    } catch (const std::bad_alloc&) {
      // Rank 0 waits for these documents: only ending the job frees it.
      Emit("Not enough memory to send the documents for the save!\n");
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
  }
}

void Ask(int rank, Request request, int32_t value = 0) {
  const int32_t message[2] = {request, value};
  MPI_Send(message, 2, MPI_INT32_T, rank, kSaveTag, MPI_COMM_WORLD);
}

// A model of one share of documents for the writers of one row per document, with the
// parameters those writers read.
void TakeParameters(const TopicModel& from, TopicModel* part) {
  part->ntopics = from.ntopics;
  part->alpha = from.alpha;
  part->topic_alpha = from.topic_alpha;
  part->beta = from.beta;
  part->nwords = from.nwords;
}

// Receives the share of rank `from` into `part`: its documents' words and topics, or for theta
// only their topics (the theta writer counts a document's topics when it comes to it, so no
// row of K counts per document is held).
void ReceiveShare(int from, bool inference, bool with_words, TopicModel* part) {
  int64_t sizes[2] = {0, 0};  // documents, tokens
  MPI_Recv(sizes, 2, MPI_INT64_T, from, kSaveTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  const auto docs = static_cast<size_t>(sizes[0]);
  std::vector<int32_t> lengths(docs);
  std::vector<int32_t> words(with_words ? static_cast<size_t>(sizes[1]) : 0);
  std::vector<int32_t> topics(static_cast<size_t>(sizes[1]));
  ReceiveRows(lengths.data(), lengths.size(), from);
  ReceiveRows(words.data(), words.size(), from);
  ReceiveRows(topics.data(), topics.size(), from);

  auto corpus = std::make_unique<Corpus>();
  CountState& state = inference ? part->new_docs : part->trained;
  const auto ndocs = static_cast<int32_t>(docs);
  (inference ? part->new_ndocs : part->ndocs) = ndocs;
  corpus->ndocs = ndocs;
  if (!with_words) state.Size(ndocs, 0, part->ntopics, DocumentRows::kNone);
  state.assignments.reserve(docs);
  corpus->docs.reserve(with_words ? docs : 0);
  size_t at = 0;
  for (size_t m = 0; m < docs; ++m) {
    const auto begin = topics.begin() + static_cast<ptrdiff_t>(at);
    const auto end = begin + lengths[m];
    state.assignments.emplace_back(begin, end);
    if (with_words) {
      corpus->docs.push_back(std::make_unique<CorpusDocument>(
          std::vector<int32_t>(words.begin() + static_cast<ptrdiff_t>(at),
                               words.begin() + static_cast<ptrdiff_t>(at) + lengths[m])));
    } else {
      state.doc_total[m] = lengths[m];
    }
    at += static_cast<size_t>(lengths[m]);
  }
  if (inference) {
    part->new_corpus = std::move(corpus);
  } else {
    part->train_corpus = std::move(corpus);
  }
}

// Rank 0's own documents lent to a model of their own for the time of the save, and given back
// after it; meanwhile rank 0's model stands for the whole corpus (its document count is the
// whole corpus's) in the files that are not one row per document.
class LentShare {
 public:
  LentShare(TopicModel& model, bool inference, int32_t total_docs)
      : model_(model), inference_(inference) {
    // What may throw comes before anything of the model is moved.
    TakeParameters(model, &part_);
    if (inference) part_.new_corpus = std::make_unique<Corpus>();
    int32_t& declared = inference ? model.new_ndocs : model.ndocs;
    own_docs_ = declared;
    declared = total_docs;
    if (inference) {
      part_.new_ndocs = own_docs_;
      Exchange(*model.new_corpus, *part_.new_corpus);
      Exchange(model.new_docs, part_.new_docs);
    } else {
      part_.ndocs = own_docs_;
      std::swap(model.train_corpus, part_.train_corpus);
      Exchange(model.trained, part_.trained);
    }
  }
  ~LentShare() {
    if (inference_) {
      Exchange(*model_.new_corpus, *part_.new_corpus);
      Exchange(model_.new_docs, part_.new_docs);
      model_.new_ndocs = own_docs_;
    } else {
      std::swap(model_.train_corpus, part_.train_corpus);
      Exchange(model_.trained, part_.trained);
      model_.ndocs = own_docs_;
    }
  }
  LentShare(const LentShare&) = delete;
  LentShare& operator=(const LentShare&) = delete;

  const TopicModel& part() const { return part_; }

 private:
  // The documents and their rows; the word-topic tables stay with the model.
  static void Exchange(Corpus& a, Corpus& b) {
    std::swap(a.docs, b.docs);
    std::swap(a.ndocs, b.ndocs);
  }
  static void Exchange(CountState& a, CountState& b) {
    std::swap(a.assignments, b.assignments);
    std::swap(a.doc_topic_count, b.doc_topic_count);
    std::swap(a.doc_total, b.doc_total);
  }

  TopicModel& model_;
  bool inference_;
  int32_t own_docs_ = 0;
  TopicModel part_;
};

using RowWriter = void (*)(std::ostream& out, const TopicModel& model);

int SaveOnChief(const Ranks& ranks, TaskRun& run, const Share& share, const std::string& name,
                bool inference, bool* cut_short) {
  TopicModel& model = run.model;
  const Settings& settings = run.settings;
  int32_t twords = settings.twords;
  if (twords > 0 && model.word_of_id.empty()) {
    ReadIdMap(settings.dir + kWordMapFile, &model.word_of_id);
  }
  const LentShare own(model, inference, share.total_docs);
  // Own rows first, then every other rank's in rank order, which is document order.
  auto rows = [&](Request request, RowWriter writer) {
    return [&, request, writer](std::ostream& out) {
      writer(out, own.part());
      for (int from = 1; from < ranks.size; ++from) {
        TopicModel part;
        TakeParameters(model, &part);
        *cut_short = true;
        Ask(from, request);
        ReceiveShare(from, inference, request == kSendTokens, &part);
        *cut_short = false;
        writer(out, part);
      }
    };
  };
  if (inference) {
    const DocumentFileWriters files{rows(kSendTokens, WriteInferenceAssignmentsTo),
                                    rows(kSendTopics, WriteInferenceThetaTo)};
    return SaveInferenceModelWith(settings.dir, name, twords, model, files);
  }
  const DocumentFileWriters files{rows(kSendTokens, WriteAssignmentsTo),
                                  rows(kSendTopics, WriteThetaTo)};
  return SaveModelWith(settings.dir, name, twords, model, files);
}

int SaveDocumentsOverRanks(const Ranks& ranks, TaskRun& run, const Share& share,
                           const std::string& name, bool inference) {
  if (!ranks.chief()) return ServeSave(run.model, inference);
  bool cut_short = false;
  int status = 1;
  try {
    status = SaveOnChief(ranks, run, share, name, inference, &cut_short);
  } catch (const std::bad_alloc&) {
    Emit("Not enough memory to save the model!\n");
  }
  if (cut_short) {
    // A rank whose documents were asked for and not all taken still waits on its sends, so
    // the job cannot go on; nothing was renamed, so every saved model stays as it was.
    Emit("Not enough memory to gather the model for its save!\n");
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  for (int to = 1; to < ranks.size; ++to) Ask(to, kSaveEnded, status);
  return status;
}

}  // namespace

int SaveOverRanks(const Ranks& ranks, TaskRun& run, const Share& share, const std::string& name) {
  return SaveDocumentsOverRanks(ranks, run, share, name, false);
}

int SaveInferenceOverRanks(const Ranks& ranks, TaskRun& run, const Share& share) {
  return SaveDocumentsOverRanks(ranks, run, share, run.settings.dfile, true);
}

}  // namespace torvane::mpi
