#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus/word_map_file.h"
#include "modelfiles/model_files.h"
#include "util/file_writer.h"
#include "util/output.h"

namespace torvane {
namespace {

constexpr char kLockFile[] = ".torvane.lock";

// The files of a saved model or inference result under `name`.
std::vector<std::string> FilesOf(const std::string& dir, const std::string& name) {
  const std::string base = dir + name;
  return {base + kAssignSuffix, base + kParamsSuffix, base + kAlphaSuffix,
          base + kThetaSuffix,  base + kPhiSuffix,    base + kTopWordsSuffix};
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
bool InferenceLeavesModelAlone(const std::string& dir, const std::string& dfile,
                               const std::string& model_name) {
  std::vector<std::string> read = FilesOf(dir, model_name);
  read.push_back(dir + kWordMapFile);
  for (const std::string& output : FilesOf(dir, dfile)) {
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
// of their runs wait for another time: never a mixed model. This is the byte an inference of the
// data file named `name` claims.
int64_t InferenceByte(const std::string& name) {
  if (name.rfind("model-", 0) == 0) return 0;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  return static_cast<int64_t>(hash >> 2) + 1;
}

// Takes the claim, or prints why not; `what` names the files in the busy line.
int Claim(const std::string& lock_file, int64_t byte, const std::string& what, FolderLock* lock) {
  std::string problem;
  bool busy = false;
  if (lock->AcquireByte(lock_file, byte, FolderLock::Mode::kExclusive, &problem, &busy)) return 0;
  const int error = lock->last_error();
  // A folder that is missing, or a file in its place, or one this run may not write: nothing
  // can be written there, and the task's first read or write fails with the message users
  // know.
  if (error == ENOENT || error == ENOTDIR || error == EROFS || error == EACCES) return 0;
  Emit(busy ? "Another run is writing " + what + " now: this run writes nothing!\n"
            : problem + "!\n");
  return 1;
}

}  // namespace

int LockModelForReading(const std::string& dir, FolderLock* lock) {
  std::string problem;
  if (HoldFolderForReading(dir, lock, &problem)) return 0;
  Emit(problem + "!\n");
  return 1;
}

int ClaimEstimationOutputs(const std::string& dir, FolderLock* lock) {
  return Claim(dir + kLockFile, 0, "the models of " + dir, lock);
}

int ClaimInferenceOutputs(const std::string& dir, const std::string& dfile,
                          const std::string& model_name, FolderLock* lock) {
  if (!InferenceLeavesModelAlone(dir, dfile, model_name)) return 1;
  const std::filesystem::path result(dir + dfile);
  std::string folder = result.parent_path().string();
  if (!folder.empty()) folder += '/';
  return Claim(folder + kLockFile, InferenceByte(result.filename().string()),
               "the inference result " + dir + dfile, lock);
}

}  // namespace torvane
