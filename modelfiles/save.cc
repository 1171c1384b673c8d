#include <string>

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

// Every file goes to its temporary first, in order, stopping at the first failure; only when
// all of them are written are they committed together. So a failed save (a full disk while
// writing phi, a failing rename) leaves the earlier model of this name whole, never new
// assignments beside old distributions.
int Save(TopicModel& model, const std::string& name, const SaveWriters& writers) {
  // A run that saves has read its model long before; its shared hold on the folder would only
  // keep its own commit waiting.
  model.read_lock.Release();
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
  if (!add(model.theta_suffix, writers.theta)) return 1;
  if (!add(model.phi_suffix, writers.phi)) return 1;
  if (model.twords > 0) {
    if (!add(model.top_words_suffix, writers.top_words)) return 1;
  } else {
    // An older top-words file of this name describes another model: it goes with this commit.
    group.Remove(model.dir + name + model.top_words_suffix);
  }
  WriteFailure failure;
  if (!group.Commit(&failure)) {
    ReportSaveFailure(failure);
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
