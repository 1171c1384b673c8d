#include <algorithm>

#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"

namespace torvane {
namespace {

// One line per row, every value "%f," (the last one too) then "\n": the layout every reader of
// these files has been written against. `rows` x `cols` as the model declares them; a table
// smaller than that writes only what it holds.
void WriteRows(std::ostream& out, const Table<double>& table, int32_t rows, int32_t cols) {
  ChunkedText text(out);
  rows = std::min(rows, table.rows());
  cols = std::min(cols, table.cols());
  for (int32_t r = 0; r < rows; ++r) {
    const double* row = table[r];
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
  WriteRows(out, model.theta, model.ndocs, model.ntopics);
}

void WritePhiTo(std::ostream& out, const TopicModel& model) {
  WriteRows(out, model.phi, model.ntopics, model.nwords);
}

void WriteInferenceThetaTo(std::ostream& out, const TopicModel& model) {
  WriteRows(out, model.new_theta, model.new_ndocs, model.ntopics);
}

void WriteInferencePhiTo(std::ostream& out, const TopicModel& model) {
  WriteRows(out, model.new_phi, model.ntopics, model.new_nwords);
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
