#include <algorithm>

#include "modelfiles/distribution_rows.h"
#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"

namespace torvane {
namespace {

// One line per row, every value "%f," (the last one too) then "\n": the layout every reader of
// these files has been written against. The rows come from the filled table or straight from
// the counts; either way only what the model declares and holds is written.
void WriteRows(std::ostream& out, const TopicModel& model, DistributionKind kind) {
  DistributionRows rows(model, kind);
  ChunkedText text(out);
  const int32_t cols = rows.cols();
  for (int32_t r = 0; r < rows.rows(); ++r) {
    const double* row = rows.Row(r);
    for (int32_t c = 0; c < cols; ++c) {
      char* at = PutFixed6(text.Room(kFixed6MaxLength + 1), row[c]);
      *at++ = ',';
      text.Advance(at);
    }
    text.Append("\n");
  }
}

}  // namespace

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

int WriteTheta(const std::string& path, const TopicModel& model) {
  return WriteModelFile(path, [&model](std::ostream& out) { WriteThetaTo(out, model); });
}

int WritePhi(const std::string& path, const TopicModel& model) {
  return WriteModelFile(path, [&model](std::ostream& out) { WritePhiTo(out, model); });
}

int WriteInferenceTheta(const std::string& path, const TopicModel& model) {
  return WriteModelFile(path, [&model](std::ostream& out) { WriteInferenceThetaTo(out, model); });
}

int WriteInferencePhi(const std::string& path, const TopicModel& model) {
  return WriteModelFile(path, [&model](std::ostream& out) { WriteInferencePhiTo(out, model); });
}

}  // namespace torvane
