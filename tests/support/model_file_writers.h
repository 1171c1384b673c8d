// One model file written on its own, through the writers' temporary, as tests and benchmarks
// need it (a save writes all of a name's files at once). 0, or 1 after
// "Cannot open file <path> to save!\n".
#ifndef TORVANE_TESTS_SUPPORT_MODEL_FILE_WRITERS_H_
#define TORVANE_TESTS_SUPPORT_MODEL_FILE_WRITERS_H_

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/topic_model.h"
#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"

namespace torvane::testing {

inline int WriteParams(const std::string& path, const TopicModel& model) {
  return WriteModelFile(path, [&model](std::ostream& out) { WriteParamsTo(out, model); });
}

inline int WriteInferenceParams(const std::string& path, const TopicModel& model) {
  return WriteModelFile(path, [&model](std::ostream& out) { WriteInferenceParamsTo(out, model); });
}

inline int WriteInferenceAssignments(const std::string& path, const TopicModel& model) {
  return WriteModelFile(path,
                        [&model](std::ostream& out) { WriteInferenceAssignmentsTo(out, model); });
}

inline int WriteAssignments(const std::string& path, const TopicModel& model) {
  return WriteModelFile(path, [&model](std::ostream& out) { WriteAssignmentsTo(out, model); });
}

inline int WritePhi(const std::string& path, const TopicModel& model) {
  return WriteModelFile(path, [&model](std::ostream& out) { WritePhiTo(out, model); });
}

inline int WriteTopWords(const std::string& path, const TopicModel& model, int32_t& twords) {
  return WriteModelFile(path, [&](std::ostream& out) { WriteTopWordsTo(out, model, twords); });
}

}  // namespace torvane::testing

#endif  // TORVANE_TESTS_SUPPORT_MODEL_FILE_WRITERS_H_
