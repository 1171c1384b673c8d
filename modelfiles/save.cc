#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"
#include "util/file_writer.h"

namespace torvane {
namespace {

using StreamWriter = void (*)(std::ostream& out, const TopicModel& model);
using TopWordsWriter = void (*)(std::ostream& out, const TopicModel& model, int32_t& twords);

// The writers of one kind of save, in the order their files are written.
struct SaveWriters {
  StreamWriter assignments;
  StreamWriter params;
  StreamWriter theta;
  StreamWriter phi;
  TopWordsWriter top_words;
};

// The per-topic prior goes beside the parameter file when the model has one (learned, or
// read from the model it continues). An earlier save's file of the same name is replaced too,
// with the prior every topic now has, so that it never outlives the model it was saved with.
bool WritesAlphaFile(const TopicModel& model, const std::string& path) {
  if (model.topic_alpha.size() == static_cast<size_t>(model.ntopics)) return true;
  std::error_code error;
  return std::filesystem::exists(path, error);
}

void WriteTopicAlphaTo(std::ostream& out, const TopicModel& model) {
  if (model.topic_alpha.size() == static_cast<size_t>(model.ntopics)) {
    WriteAlphaTo(out, model.topic_alpha);
    return;
  }
  const size_t topics = static_cast<size_t>(model.ntopics > 0 ? model.ntopics : 0);
  WriteAlphaTo(out, std::vector<double>(topics, model.alpha));
}

// Every file goes to its temporary first, in order, stopping at the first failure; only when
// all of them are written are they committed together. So a failed save (a full disk while
// writing phi, a failing rename) leaves the earlier model of this name whole, never new
// assignments beside old distributions.
int Save(const std::string& dir, const std::string& name, int32_t& twords, const TopicModel& model,
         const SaveWriters& writers, const DocumentFileWriters* documents = nullptr) {
  FileGroup group;
  auto add = [&](const std::string& suffix, std::function<void(std::ostream&)> write) {
    const std::string path = dir + name + suffix;
    if (group.Add(path, Guarded(std::move(write)))) return true;
    ReportSaveFailure(path);
    return false;
  };
  auto table = [&model](StreamWriter writer) {
    return [&model, writer](std::ostream& out) { writer(out, model); };
  };
  if (!add(kAssignSuffix,
           documents != nullptr ? documents->assignments : table(writers.assignments))) {
    return 1;
  }
  if (!add(kParamsSuffix, table(writers.params))) return 1;
  if (WritesAlphaFile(model, dir + name + kAlphaSuffix) &&
      !add(kAlphaSuffix, table(WriteTopicAlphaTo))) {
    return 1;
  }
  if (!add(kThetaSuffix, documents != nullptr ? documents->theta : table(writers.theta))) return 1;
  if (!add(kPhiSuffix, table(writers.phi))) return 1;
  if (twords > 0) {
    if (!add(kTopWordsSuffix, [&model, &twords, writer = writers.top_words](std::ostream& out) {
          writer(out, model, twords);
        })) {
      return 1;
    }
  } else {
    // An older top-words file of this name describes another model: it goes with this commit.
    group.Remove(dir + name + kTopWordsSuffix);
  }
  WriteFailure failure;
  if (!group.Commit(&failure)) {
    ReportSaveFailure(failure);
    return 1;
  }
  return 0;
}

constexpr SaveWriters kModelWriters = {WriteAssignmentsTo, WriteParamsTo, WriteThetaTo, WritePhiTo,
                                       WriteTopWordsTo};
constexpr SaveWriters kInferenceWriters = {WriteInferenceAssignmentsTo, WriteInferenceParamsTo,
                                           WriteInferenceThetaTo, WriteInferencePhiTo,
                                           WriteInferenceTopWordsTo};

}  // namespace

int SaveModel(const std::string& dir, const std::string& name, int32_t& twords,
              const TopicModel& model) {
  return Save(dir, name, twords, model, kModelWriters);
}

int SaveInferenceModel(const std::string& dir, const std::string& name, int32_t& twords,
                       const TopicModel& model) {
  return Save(dir, name, twords, model, kInferenceWriters);
}

int SaveModelWith(const std::string& dir, const std::string& name, int32_t& twords,
                  const TopicModel& model, const DocumentFileWriters& documents) {
  return Save(dir, name, twords, model, kModelWriters, &documents);
}

int SaveInferenceModelWith(const std::string& dir, const std::string& name, int32_t& twords,
                           const TopicModel& model, const DocumentFileWriters& documents) {
  return Save(dir, name, twords, model, kInferenceWriters, &documents);
}

}  // namespace torvane
