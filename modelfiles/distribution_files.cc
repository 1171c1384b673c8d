/*
 * Writes matrices of doubles as text, one line per row. The four public writers differ only in the
 * kind they pass to WriteRows, which wraps the model's counts as a RowSource for WriteRowsTo to
 * pull row by row.
 */
#include <algorithm>

#include "modelfiles/distribution_rows.h"
#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"

namespace torvane {
namespace {

// The rows straight from the counts: only what the model declares and holds is written.
void WriteRows(std::ostream& out, const TopicModel& model, DistributionKind kind) {
  DistributionRows rows(model, kind);
  // The lambda holds rows by reference, which works because WriteRowsTo is done with it before
  // this function returns.
  WriteRowsTo(out, {rows.rows(), rows.cols(), [&rows](int32_t r) { return rows.Row(r); }});
}

}  // namespace

void WriteRowsTo(std::ostream& out, const RowSource& source) {
  ChunkedText text(out);
  for (int32_t r = 0; r < source.rows; ++r) {
    const double* row = source.row(r);
    for (int32_t c = 0; c < source.cols; ++c) {
      // One byte beyond the longest number is reserved for the comma, which follows the last
      // column too: two columns give two commas before the line end.
      char* at = PutFixed6(text.Room(kFixed6MaxLength + 1), row[c]);
      *at++ = ',';
      text.Advance(at);
    }
    text.Append("\n");
  }
}

void WriteThetaTo(std::ostream& out, const TopicModel& model) {
  WriteRows(out, model, DistributionKind::kTheta);
}

void WritePhiTo(std::ostream& out, const TopicModel& model) {
  WriteRows(out, model, DistributionKind::kPhi);
}

void WriteInferenceThetaTo(std::ostream& out, const TopicModel& model) {
  WriteRows(out, model, DistributionKind::kNewTheta);
}

void WriteInferencePhiTo(std::ostream& out, const TopicModel& model) {
  WriteRows(out, model, DistributionKind::kNewPhi);
}

}  // namespace torvane
