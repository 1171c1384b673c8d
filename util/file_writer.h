// Every file Torvane writes goes through here. A file is written to a temporary beside its
// target and renamed over the target only after every byte was written and the temporary was
// closed without error, so a failed or interrupted save never destroys the earlier file of the
// same name, and a write error (a full disk) is reported as a failure instead of success.
#ifndef TORVANE_UTIL_FILE_WRITER_H_
#define TORVANE_UTIL_FILE_WRITER_H_

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace torvane {

// Writes the whole content of one file into the stream it is given.
using ContentWriter = std::function<void(std::ostream& out)>;

// Writes `target` through a temporary: true when `write` produced the content, the temporary
// closed without error and replaced `target`. On failure (the temporary cannot be created, a
// write or the close fails, `write` throws, the rename fails) the temporary is removed, `target` is
// left as it was and the result is false. Prints nothing: the caller reports in its own words.
bool WriteFileReplacing(const std::string& target, const ContentWriter& write);

// The files of one saved model, committed together: each member is written to its temporary
// when it is added; only Commit() moves them into place, in the order they were added.
class FileGroup {
 public:
  FileGroup() = default;
  ~FileGroup();  // removes every temporary that was not committed
  FileGroup(const FileGroup&) = delete;
  FileGroup& operator=(const FileGroup&) = delete;

  // Writes the content of `target` to a new temporary. False, with that temporary removed, when
  // it could not be written; earlier members stay pending.
  bool Add(const std::string& target, const ContentWriter& write);

  // Moves every pending temporary over its target. A journal beside the first target lists the
  // renames before the first one is made, so a process killed half way through leaves a journal
  // that FinishInterruptedCommits completes: readers see the old group or the new one, never a
  // mix. False when the journal or a rename failed; `*failed` (if given) then names the target
  // concerned, and the temporaries not yet renamed are removed.
  bool Commit(std::string* failed = nullptr);

 private:
  struct Member {
    std::string target;
    std::string temporary;
  };
  std::vector<Member> members_;
};

// Completes the commits in directory `dir` ("" or "./" for the current one) that a killed process
// left half done, by the journals they left, and removes those journals, and the temporaries
// of journals a kill left unwritten (their commits never began). Cheap when there are none;
// call it before reading or replacing model files in `dir`. Prints nothing.
void FinishInterruptedCommits(const std::string& dir);

// The name of a new temporary for `target`: in the same directory, so that the final rename is
// atomic, and never a name a model or word map is read under.
std::string TemporaryPathFor(const std::string& target);

}  // namespace torvane

#endif  // TORVANE_UTIL_FILE_WRITER_H_
