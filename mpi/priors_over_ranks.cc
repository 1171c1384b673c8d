// -optimize over the ranks: the histograms of the documents' topic counts and lengths are summed
// over the ranks (each holds its own documents), the word-topic histograms come from the merged
// table, which every rank holds alike; rank 0 fits the priors and sends them to every rank, so
// all sample under the values one process would have learned from the same counts.
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>
#include <vector>

#include "engine/learned_priors.h"
#include "mpi/mpi_run.h"
#include "util/output.h"

namespace torvane::mpi {
namespace {

// The K + 1 histograms (topics, then lengths) as one array: for each, its number of runs, then
// every run's count and times.
std::vector<int64_t> Packed(const DocumentTopicHistograms& histograms) {
  std::vector<int64_t> packed;
  const auto add = [&packed](const std::vector<CountRun>& runs) {
    packed.push_back(static_cast<int64_t>(runs.size()));
    for (const CountRun& run : runs) {
      packed.push_back(run.count);
      packed.push_back(run.times);
    }
  };
  for (const std::vector<CountRun>& runs : histograms.topic_counts) add(runs);
  add(histograms.lengths);
  return packed;
}

// Adds the packed histograms to `lists` (K + 1 lists of runs, in any order of count).
void Unpack(const std::vector<int64_t>& packed, std::vector<std::vector<CountRun>>& lists) {
  size_t at = 0;
  for (std::vector<CountRun>& runs : lists) {
    if (at >= packed.size()) return;
    const auto size = static_cast<size_t>(packed[at++]);
    for (size_t i = 0; i < size && at + 1 < packed.size(); ++i, at += 2) {
      runs.push_back({static_cast<int32_t>(packed[at]), packed[at + 1]});
    }
  }
}

// The runs in ascending order of count, each count once: the histogram of one process.
std::vector<CountRun> Summed(std::vector<CountRun> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const CountRun& a, const CountRun& b) { return a.count < b.count; });
  std::vector<CountRun> summed;
  for (const CountRun& run : runs) {
    if (!summed.empty() && summed.back().count == run.count) {
      summed.back().times += run.times;
    } else {
      summed.push_back(run);
    }
  }
  return summed;
}

// Rank 0's fit over every rank's documents; 1 when memory ran short.
int FitOnChief(const Ranks& ranks, TopicModel& model, const std::vector<int64_t>& own) {
  const auto lists_count = static_cast<size_t>(model.ntopics) + 1;
  std::vector<std::vector<CountRun>> lists(lists_count);
  Unpack(own, lists);
  for (int from = 1; from < ranks.size; ++from) {
    int64_t size = 0;
    MPI_Recv(&size, 1, MPI_INT64_T, from, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    std::vector<int64_t> packed(static_cast<size_t>(size));
    MPI_Recv(packed.data(), static_cast<int>(size), MPI_INT64_T, from, 0, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    Unpack(packed, lists);
  }
  DocumentTopicHistograms documents;
  documents.topic_counts.reserve(lists_count - 1);
  for (size_t k = 0; k + 1 < lists_count; ++k) documents.topic_counts.push_back(Summed(lists[k]));
  documents.lengths = Summed(lists.back());
  FitPriors(documents, TopicWordHistogramsOf(model), model);
  return 0;
}

}  // namespace

void LearnPriorsOverRanks(const Ranks& ranks, TopicModel& model) {
  const auto topics = static_cast<size_t>(model.ntopics > 0 ? model.ntopics : 0);
  std::vector<int64_t> own;
  int status = 0;
  try {
    own = Packed(DocumentTopicHistogramsOf(model));
    if (own.size() > static_cast<size_t>(INT_MAX)) status = 1;
  } catch (const std::bad_alloc&) {
    status = 1;
  }
  if (!AllSucceeded(status)) {
    if (ranks.chief()) Emit("Not enough memory to learn the priors; they stay as they were.\n");
    return;
  }
  if (ranks.chief()) {
    try {
      status = FitOnChief(ranks, model, own);
    } catch (const std::bad_alloc&) {
      status = 1;
    }
    // Every rank's histograms were taken before the fit could run short, so the job goes on.
  } else {
    const auto size = static_cast<int64_t>(own.size());
    MPI_Send(&size, 1, MPI_INT64_T, 0, 0, MPI_COMM_WORLD);
    MPI_Send(own.data(), static_cast<int>(size), MPI_INT64_T, 0, 0, MPI_COMM_WORLD);
  }
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (status != 0) {
    if (ranks.chief()) Emit("Not enough memory to learn the priors; they stay as they were.\n");
    return;
  }
  model.topic_alpha.resize(topics);
  double scalars[2] = {model.alpha, model.beta};
  MPI_Bcast(model.topic_alpha.data(), static_cast<int>(topics), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(scalars, 2, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  model.alpha = scalars[0];
  model.beta = scalars[1];
  if (ranks.chief()) Emit(PriorUpdateLine(model, model.liter));
}

}  // namespace torvane::mpi
