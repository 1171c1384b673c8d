#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"
#include "util/file_writer.h"

namespace torvane {
namespace {

using StreamWriter = void (*)(std::ostream& out, TopicModel& model);

// The writers of one kind of save, in the order their files are written.
struct SaveWriters {
  StreamWriter assignments;
  StreamWriter params;
  StreamWriter theta;
  StreamWriter phi;
  StreamWriter top_words;
};

// The per-topic prior goes beside the parameter file when the model has one (learned, or
// read from the model it continues). An earlier save's file of the same name is replaced too,
// with the prior every topic now has, so that it never outlives the model it was saved with.
bool WritesAlphaFile(const TopicModel& model, const std::string& path) {
  if (model.topic_alpha.size() == static_cast<size_t>(model.ntopics)) return true;
  std::error_code error;
  return std::filesystem::exists(path, error);
}

void WriteTopicAlphaTo(std::ostream& out, TopicModel& model) {
  if (model.topic_alpha.size() == static_cast<size_t>(model.ntopics)) {
    WriteAlphaTo(out, model.topic_alpha);
    return;
  }
  const size_t topics = static_cast<size_t>(model.ntopics > 0 ? model.ntopics : 0);
  WriteAlphaTo(out, std::vector<double>(topics, model.alpha));
}

// Every file goes to its temporary first, in order, stopping at the first failure; only when
// all of them are written are they renamed into place. So a failed save (a full disk while
// writing phi) leaves the earlier model of this name whole, never new assignments beside old
// distributions.
int Save(TopicModel& model, const std::string& name, const SaveWriters& writers) {
  // A save that an earlier process was killed in the middle of renaming is completed first, so
  // no model of this directory stays half replaced while this run goes on.
  FinishInterruptedCommits(model.dir);
  FileGroup group;
  auto add = [&](const std::string& suffix, StreamWriter writer) {
    const std::string path = model.dir + name + suffix;
    if (group.Add(path, Guarded([&model, writer](std::ostream& out) { writer(out, model); }))) {
      return true;
    }
    ReportSaveFailure(path);
    return false;
  };
  if (!add(model.assign_suffix, writers.assignments)) return 1;
  if (!add(model.params_suffix, writers.params)) return 1;
  if (WritesAlphaFile(model, model.dir + name + kAlphaSuffix) &&
      !add(kAlphaSuffix, WriteTopicAlphaTo)) {
    return 1;
  }
  if (!add(model.theta_suffix, writers.theta)) return 1;
  if (!add(model.phi_suffix, writers.phi)) return 1;
  // Without top words an existing top-words file of this name is left as it is.
  if (model.twords > 0 && !add(model.top_words_suffix, writers.top_words)) return 1;
  std::string failed;
  if (!group.Commit(&failed)) {
    ReportSaveFailure(failed);
    return 1;
  }
  return 0;
}

}  // namespace

int SaveModel(TopicModel& model, const std::string& name) {
  static const SaveWriters kWriters = {
      [](std::ostream& out, TopicModel& m) { WriteAssignmentsTo(out, m); },
      [](std::ostream& out, TopicModel& m) { WriteParamsTo(out, m); },
      [](std::ostream& out, TopicModel& m) { WriteThetaTo(out, m); },
      [](std::ostream& out, TopicModel& m) { WritePhiTo(out, m); },
      WriteTopWordsTo,
  };
  return Save(model, name, kWriters);
}

int SaveInferenceModel(TopicModel& model, const std::string& name) {
  static const SaveWriters kWriters = {
      [](std::ostream& out, TopicModel& m) { WriteInferenceAssignmentsTo(out, m); },
      [](std::ostream& out, TopicModel& m) { WriteInferenceParamsTo(out, m); },
      [](std::ostream& out, TopicModel& m) { WriteInferenceThetaTo(out, m); },
      [](std::ostream& out, TopicModel& m) { WriteInferencePhiTo(out, m); },
      WriteInferenceTopWordsTo,
  };
  return Save(model, name, kWriters);
}

}  // namespace torvane
