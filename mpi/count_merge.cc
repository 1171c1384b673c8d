// The merge after each sweep: every rank sends the change its sweep made to the word-topic
// table and the topic totals, and every rank adds the sum of all changes to the merged tables.
#include <mpi.h>

#include <cstddef>

#include "mpi/mpi_run.h"

namespace torvane::mpi {
namespace {

// The table's rows with their padding, which stays 0 on every rank, as one array.
int32_t* TableData(Table<int32_t>& table) { return table.rows() > 0 ? table[0] : nullptr; }
size_t TableLength(const Table<int32_t>& table) {
  return static_cast<size_t>(table.rows()) * table.stride();
}

}  // namespace

void CountMerge::Start(CountState& state) {
  const double start = MPI_Wtime();
  Table<int32_t>& counts = state.word_topic_count;
  SumInPlace(TableData(counts), TableLength(counts));
  SumInPlace(state.topic_total.data(), state.topic_total.size());
  merged_counts_ = counts;
  merged_totals_ = state.topic_total;
  seconds_ += MPI_Wtime() - start;
}

void CountMerge::AfterSweep(CountState& state) {
  const double start = MPI_Wtime();
  Table<int32_t>& counts = state.word_topic_count;
  int32_t* own = TableData(counts);
  int32_t* merged = TableData(merged_counts_);
  const size_t length = TableLength(counts);
  for (size_t i = 0; i < length; ++i) own[i] -= merged[i];
  SumInPlace(own, length);
  for (size_t i = 0; i < length; ++i) {
    own[i] += merged[i];
    merged[i] = own[i];
  }
  std::vector<int32_t>& totals = state.topic_total;
  for (size_t k = 0; k < totals.size(); ++k) totals[k] -= merged_totals_[k];
  SumInPlace(totals.data(), totals.size());
  for (size_t k = 0; k < totals.size(); ++k) {
    totals[k] += merged_totals_[k];
    merged_totals_[k] = totals[k];
  }
  seconds_ += MPI_Wtime() - start;
  ++merges_;
}

}  // namespace torvane::mpi
