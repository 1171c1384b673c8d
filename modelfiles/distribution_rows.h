// The rows of theta and phi (and of their inference counterparts) as the distribution and
// top-words files read them: each row is computed from the counts when it is asked for, so a
// save never holds the whole M x K or K x V table of doubles. The one place of their formulas.
#ifndef TORVANE_MODELFILES_DISTRIBUTION_ROWS_H_
#define TORVANE_MODELFILES_DISTRIBUTION_ROWS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/topic_model.h"

namespace torvane {

enum class DistributionKind { kTheta, kPhi, kNewTheta, kNewPhi };

// Hands out the rows of one distribution in ascending order. Rows of phi are computed a band
// of topics at a time (one pass over the word x topic counts per band). Throws std::bad_alloc
// when the band cannot be had.
class DistributionRows {
 public:
  DistributionRows(const TopicModel& model, DistributionKind kind);

  // Rows and values per row that can be written: the model's declared shape, cut to what the
  // counts hold.
  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }

  // Row r (0 <= r < rows()), valid until the next call; r must not decrease between calls.
  const double* Row(int32_t r);

 private:
  void ComputeBand(int32_t first);

  const TopicModel& model_;
  DistributionKind kind_;
  int32_t rows_ = 0;
  int32_t cols_ = 0;
  int32_t band_first_ = -1;  // first row held in band_
  int32_t band_rows_ = 0;
  std::vector<double> band_;                         // band_rows_ rows of cols_ values
  std::unique_ptr<DocumentCounts> document_counts_;  // theta: the document rows, made when asked
};

}  // namespace torvane

#endif  // TORVANE_MODELFILES_DISTRIBUTION_ROWS_H_
