#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "modelfiles/model_files.h"
#include "util/file_writer.h"
#include "util/output.h"

namespace torvane {
namespace {

// The five files of a saved model or inference result under `name`.
std::vector<std::string> FilesOf(const TopicModel& model, const std::string& name) {
  const std::string base = model.dir + name;
  return {base + model.assign_suffix, base + model.params_suffix, base + model.theta_suffix,
          base + model.phi_suffix, base + model.top_words_suffix};
}

// The file a path names, with "..", "." and symlinked folders resolved, so that two spellings
// of one file compare equal.
std::filesystem::path Resolved(const std::string& path) {
  const std::filesystem::path given(path);
  std::error_code error;
  std::filesystem::path folder = given.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  if (error) resolved = folder.lexically_normal();
  return resolved / given.filename();
}

// An inference that would write over the model it reads destroys the model: refused.
bool InferenceLeavesModelAlone(const TopicModel& model) {
  std::vector<std::string> read = FilesOf(model, model.model_name);
  read.push_back(model.dir + model.word_map_file);
  for (const std::string& output : FilesOf(model, model.dfile)) {
    for (const std::string& input : read) {
      if (Resolved(output) == Resolved(input)) {
        Emit("The inference result " + output + " would replace " + input +
             " of the model it reads: give the new data another name!\n");
        return false;
      }
    }
  }
  return true;
}

// Where the claim on what the task writes is held: one byte of the folder's lock file. Every
// estimation of a folder (new or continued) writes its word map, model-NNNNN and model-final,
// so they all claim byte 0; an inference claims a byte chosen by its data file's name, or byte
// 0 when that name is one an estimation writes. Two names that land on one byte only make one
// of their runs wait for another time: never a mixed model.
struct Claim {
  std::string lock_file;
  int64_t byte;
};

Claim ClaimOf(const TopicModel& model) {
  if (model.task != kTaskInfer) return {model.dir + ".torvane.lock", 0};
  const std::filesystem::path result(model.dir + model.dfile);
  const std::string name = result.filename().string();
  std::string folder = result.parent_path().string();
  if (!folder.empty()) folder += '/';
  if (name.rfind("model-", 0) == 0) return {folder + ".torvane.lock", 0};
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  return {folder + ".torvane.lock", static_cast<int64_t>(hash >> 2) + 1};
}

}  // namespace

int LockModelForReading(TopicModel& model) {
  std::string problem;
  if (HoldFolderForReading(model.dir, &model.read_lock, &problem)) return 0;
  Emit(problem + "!\n");
  return 1;
}

int ClaimRunOutputs(TopicModel& model) {
  if (model.task == kTaskInfer && !InferenceLeavesModelAlone(model)) return 1;
  const Claim claim = ClaimOf(model);
  std::string problem;
  bool busy = false;
  if (model.run_lock.AcquireByte(claim.lock_file, claim.byte, FolderLock::Mode::kExclusive,
                                 &problem, &busy)) {
    return 0;
  }
  const int error = model.run_lock.last_error();
  // A folder that is missing, or a file in its place, or one this run may not write: nothing
  // can be written there, and the task's first read or write fails with the message users
  // know.
  if (error == ENOENT || error == ENOTDIR || error == EROFS || error == EACCES) return 0;
  if (busy) {
    const std::string what = model.task == kTaskInfer
                                 ? "the inference result " + model.dir + model.dfile
                                 : "the models of " + model.dir;
    Emit("Another run is writing " + what + " now: this run writes nothing!\n");
  } else {
    Emit(problem + "!\n");
  }
  return 1;
}

}  // namespace torvane
