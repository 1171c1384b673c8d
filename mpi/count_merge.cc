// The merge after each sweep (or slice of one): every rank sends the change its sampling made to
// the word-topic table and the topic totals, and every rank adds the sum of all changes to its
// tables. The ranks agree, merge by merge, on how the changes travel: as (word, topic, change)
// triples gathered by every rank while those are fewer bytes than the table, or as the dense table
// summed over the ranks. Integer sums do not depend on the order they are taken in, so both
// ways leave the same tables.
#include <mpi.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "mpi/mpi_run.h"
#include "util/output.h"

namespace torvane::mpi {
namespace {

// The table's rows with their padding, which stays 0 on every rank, as one array.
int32_t* TableData(Table<int32_t>& table) { return table.rows() > 0 ? table[0] : nullptr; }
size_t TableLength(const Table<int32_t>& table) {
  return static_cast<size_t>(table.rows()) * table.stride();
}

// A merge that finds no memory cannot stop alone: the other ranks wait for it in the collective
// step it would not reach, so it ends the job (every model saved before stays whole).
template <typename Step>
void OrEndTheJob(Step step) {
  try {
    step();
  } catch (const std::exception&) {
    Emit("Not enough memory to merge the counts of the processes!\n");
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
}

// Bytes of one change in the sparse form: its word, topic and change.
constexpr int64_t kBytesPerChange = 12;

}  // namespace

CountMerge::Route CountMerge::RouteFromEnvironment() {
  const char* forced = std::getenv("TORVANE_MPI_MERGE");
  if (forced == nullptr) return Route::kSmaller;
  const std::string name = forced;
  if (name == "dense") return Route::kDense;
  if (name == "sparse") return Route::kSparse;
  return Route::kSmaller;
}

void CountMerge::Start(CountState& state, bool keep_copy) {
  OrEndTheJob([&] {
    const double start = MPI_Wtime();
    Table<int32_t>& counts = state.word_topic_count;
    SumInPlace(TableData(counts), TableLength(counts));
    SumInPlace(state.topic_total.data(), state.topic_total.size());
    if (keep_copy) {
      merged_counts_ = counts;
      merged_totals_ = state.topic_total;
    }
    seconds_ += MPI_Wtime() - start;
  });
}

void CountMerge::AfterSweep(CountState& state) {
  OrEndTheJob([&] {
    const double start = MPI_Wtime();
    Table<int32_t>& counts = state.word_topic_count;
    const int32_t topics = counts.cols();
    changes_.clear();
    for (int32_t w = 0; w < counts.rows(); ++w) {
      const int32_t* own = counts[w];
      const int32_t* merged = merged_counts_[w];
      for (int32_t k = 0; k < topics; ++k) {
        if (own[k] != merged[k]) {
          changes_.push_back({w, k, own[k] - merged[k]});
        }
      }
    }
    Exchange(state);
    // An empty table (new data without a known word) has no data to copy.
    if (TableLength(counts) > 0) {
      std::memcpy(TableData(merged_counts_), TableData(counts),
                  TableLength(counts) * sizeof(int32_t));
    }
    merged_totals_ = state.topic_total;
    seconds_ += MPI_Wtime() - start;
    ++merges_;
  });
}

void CountMerge::BeforeSlice(const CountState& state, int32_t begin, int32_t end) {
  OrEndTheJob([&] {
    slice_begin_ = begin;
    slice_end_ = end;
    slice_topics_.clear();
    for (int32_t m = begin; m < end; ++m) {
      const std::vector<int32_t>& topics = state.assignments[static_cast<size_t>(m)];
      slice_topics_.insert(slice_topics_.end(), topics.begin(), topics.end());
    }
  });
}

void CountMerge::AfterSlice(CountState& state, const Corpus& corpus) {
  OrEndTheJob([&] {
    const double start = MPI_Wtime();
    const int32_t topics = state.word_topic_count.cols();
    const int32_t words = state.word_topic_count.rows();
    // Every token whose topic moved is a change of -1 in its old cell and +1 in its new one; the
    // changes are grouped by word (a counting sort) and summed per cell, so each cell is sent once.
    if (first_of_word_.size() != static_cast<size_t>(words) + 1) {
      first_of_word_.assign(static_cast<size_t>(words) + 1, 0);
      cell_sums_.assign(static_cast<size_t>(topics), 0);
    } else {
      std::fill(first_of_word_.begin(), first_of_word_.end(), 0);
    }
    size_t at = 0;
    for (int32_t m = slice_begin_; m < slice_end_; ++m) {
      const std::vector<int32_t>& now = state.assignments[static_cast<size_t>(m)];
      const std::vector<int32_t>& doc_words = corpus.docs[static_cast<size_t>(m)]->words;
      for (size_t n = 0; n < now.size(); ++n, ++at) {
        if (now[n] != slice_topics_[at]) first_of_word_[static_cast<size_t>(doc_words[n]) + 1] += 2;
      }
    }
    for (size_t w = 1; w < first_of_word_.size(); ++w) first_of_word_[w] += first_of_word_[w - 1];
    moves_.resize(static_cast<size_t>(first_of_word_.back()));
    std::vector<int64_t> next(first_of_word_.begin(), first_of_word_.end() - 1);
    at = 0;
    for (int32_t m = slice_begin_; m < slice_end_; ++m) {
      const std::vector<int32_t>& now = state.assignments[static_cast<size_t>(m)];
      const std::vector<int32_t>& doc_words = corpus.docs[static_cast<size_t>(m)]->words;
      for (size_t n = 0; n < now.size(); ++n, ++at) {
        const int32_t before = slice_topics_[at];
        if (now[n] == before) continue;
        int64_t& slot = next[static_cast<size_t>(doc_words[n])];
        moves_[static_cast<size_t>(slot++)] = -1 - before;  // a token that left topic `before`
        moves_[static_cast<size_t>(slot++)] = now[n];
      }
    }
    changes_.clear();
    for (int32_t w = 0; w < words; ++w) {
      const auto begin = static_cast<size_t>(first_of_word_[static_cast<size_t>(w)]);
      const auto end = static_cast<size_t>(first_of_word_[static_cast<size_t>(w) + 1]);
      for (size_t i = begin; i < end; ++i) {
        const int32_t move = moves_[i];
        if (move >= 0) {
          ++cell_sums_[static_cast<size_t>(move)];
        } else {
          --cell_sums_[static_cast<size_t>(-1 - move)];
        }
      }
      for (size_t i = begin; i < end; ++i) {
        const int32_t move = moves_[i];
        const int32_t k = move >= 0 ? move : -1 - move;
        int32_t& sum = cell_sums_[static_cast<size_t>(k)];
        if (sum != 0) changes_.push_back({w, k, sum});
        sum = 0;
      }
    }
    Exchange(state);
    seconds_ += MPI_Wtime() - start;
    ++merges_;
  });
}

void CountMerge::Exchange(CountState& state) {
  OrEndTheJob([&] {
    Table<int32_t>& counts = state.word_topic_count;
    std::vector<int32_t>& totals = state.topic_total;
    const int32_t topics = counts.cols();
    int ranks = 1;
    int rank = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    // Every rank learns every rank's number of changes, and from their sum takes the same route.
    std::vector<int64_t> sizes(static_cast<size_t>(ranks), 0);
    const auto own_size = static_cast<int64_t>(changes_.size());
    changes_sent_ += own_size;
    MPI_Allgather(&own_size, 1, MPI_INT64_T, sizes.data(), 1, MPI_INT64_T, MPI_COMM_WORLD);
    int64_t all = 0;
    for (int64_t size : sizes) all += size;
    const auto table_bytes = static_cast<int64_t>(counts.rows()) * topics * 4;
    const bool fits = all <= INT_MAX;
    const bool sparse = fits && (route_ == Route::kSparse || (route_ == Route::kSmaller &&
                                                              all * kBytesPerChange < table_bytes));
    if (sparse) {
      ++sparse_merges_;
      std::vector<int> counts_of(static_cast<size_t>(ranks));
      std::vector<int> displacements(static_cast<size_t>(ranks));
      int offset = 0;
      for (int r = 0; r < ranks; ++r) {
        counts_of[static_cast<size_t>(r)] = static_cast<int>(sizes[static_cast<size_t>(r)]);
        displacements[static_cast<size_t>(r)] = offset;
        offset += counts_of[static_cast<size_t>(r)];
      }
      // A change travels as its three 32-bit numbers.
      MPI_Datatype change_type;
      MPI_Type_contiguous(3, MPI_INT32_T, &change_type);
      MPI_Type_commit(&change_type);
      std::vector<Change> gathered(static_cast<size_t>(all));
      MPI_Allgatherv(changes_.data(), static_cast<int>(own_size), change_type, gathered.data(),
                     counts_of.data(), displacements.data(), change_type, MPI_COMM_WORLD);
      MPI_Type_free(&change_type);
      // This rank's own changes are in its tables already.
      const auto own_begin = static_cast<size_t>(displacements[static_cast<size_t>(rank)]);
      const auto own_end = own_begin + static_cast<size_t>(own_size);
      for (size_t i = 0; i < gathered.size(); ++i) {
        if (i >= own_begin && i < own_end) continue;
        const Change& change = gathered[i];
        counts[change.word][change.topic] += change.delta;
        totals[static_cast<size_t>(change.topic)] += change.delta;
      }
      return;
    }
    // Dense: the changes of all ranks summed cell by cell, then this rank's own taken out of the
    // sum, being in its tables already.
    if (dense_changes_.size() != static_cast<size_t>(counts.rows()) * topics) {
      dense_changes_.assign(static_cast<size_t>(counts.rows()) * topics, 0);
    } else {
      std::fill(dense_changes_.begin(), dense_changes_.end(), 0);
    }
    std::vector<int32_t> total_changes(static_cast<size_t>(topics), 0);
    for (const Change& change : changes_) {
      dense_changes_[static_cast<size_t>(change.word) * topics + change.topic] += change.delta;
      total_changes[static_cast<size_t>(change.topic)] += change.delta;
      counts[change.word][change.topic] -= change.delta;
    }
    for (int32_t k = 0; k < topics; ++k) {
      totals[static_cast<size_t>(k)] -= total_changes[static_cast<size_t>(k)];
    }
    SumInPlace(dense_changes_.data(), dense_changes_.size());
    SumInPlace(total_changes.data(), total_changes.size());
    for (int32_t w = 0; w < counts.rows(); ++w) {
      int32_t* row = counts[w];
      const int32_t* sum = dense_changes_.data() + static_cast<size_t>(w) * topics;
      for (int32_t k = 0; k < topics; ++k) row[k] += sum[k];
    }
    for (int32_t k = 0; k < topics; ++k) {
      totals[static_cast<size_t>(k)] += total_changes[static_cast<size_t>(k)];
    }
  });
}

}  // namespace torvane::mpi
