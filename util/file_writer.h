// Every file Torvane writes goes through here. A file is written to a fresh temporary beside its
// target (an unpredictable name, created exclusively and never through a symlink), synced to
// disk, and renamed over the target only after every byte was written, so a failed or
// interrupted save never destroys the earlier file of the same name, and a write error (a full
// disk) is reported as a failure instead of success. The files of one saved model are committed
// together through a journal; docs/saving.md describes the protocol and why no failure at any
// point leaves a model of mixed files.
#ifndef TORVANE_UTIL_FILE_WRITER_H_
#define TORVANE_UTIL_FILE_WRITER_H_

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "util/folder_lock.h"

namespace torvane {

// Writes the whole content of one file into the stream it is given.
using ContentWriter = std::function<void(std::ostream& out)>;

// Why a write or a commit failed: the file concerned and, for a failure after every file was
// written, one line's text of what went wrong (empty when the file itself could not be
// created or written).
struct WriteFailure {
  std::string path;
  std::string reason;
  // True when the files could not be put back either: the journal stays, and the next run
  // that reads or saves in the folder makes them whole.
  bool left_to_next_run = false;
};

// Writes `target` through a temporary: true when `write` produced the content, the temporary
// was written, synced and closed without error and replaced `target`. On failure (the
// temporary cannot be created, a write, sync or close fails, `write` throws, a directory or
// other non-file is in the way, the rename fails) the temporary is removed, `target` is left as
// it was and the result is false. Prints nothing: the caller reports in its own words.
bool WriteFileReplacing(const std::string& target, const ContentWriter& write,
                        WriteFailure* failure = nullptr);

// The files of one saved model, committed together: each member is written to its temporary
// when it is added; only Commit() moves them into place. All members share one folder.
class FileGroup {
 public:
  FileGroup() = default;
  ~FileGroup();  // removes every temporary that was not committed
  FileGroup(const FileGroup&) = delete;
  FileGroup& operator=(const FileGroup&) = delete;

  // Writes the content of `target` to a new temporary. False, with that temporary removed, when
  // it could not be written; earlier members stay pending.
  bool Add(const std::string& target, const ContentWriter& write);
  // Makes the commit remove `target` (when it exists) together with the other changes: an older
  // file that no longer belongs to the set must not stand beside the new one.
  void Remove(const std::string& target);

  // Replaces every target with its temporary so that the set is either wholly the new one
  // (true) or wholly the earlier one (false, `*failure` naming what went wrong). Under the
  // folder's commit lock: finishes what dead runs left, fails before any change when a target
  // is a directory or other non-file, keeps a link to each earlier file, writes and syncs the
  // journal, renames (retrying a failed rename, rolling back when it keeps failing), syncs the
  // folder, and only then removes the journal and the links.
  bool Commit(WriteFailure* failure = nullptr);
  // The same, naming only the file concerned in `*failed`.
  bool Commit(std::string* failed);

 private:
  struct Member {
    std::string target;
    std::string temporary;  // "" for a removal
    int fd = -1;            // held (and locked) until the commit is over
  };
  // Closes every member's file and forgets the members, removing their temporaries or not.
  void ReleaseMembers(bool remove_temporaries);

  std::vector<Member> members_;
};

// Takes the commit lock of `dir` ("" or a path ending in "/") exclusively for a moment to finish
// every commit a dead run left half done and remove the temporaries of dead runs. True when
// nothing is left unfinished; false with `*problem` set to one line's text (no line end).
bool FinishInterruptedCommits(const std::string& dir, std::string* problem = nullptr);

// Makes `dir` ready to be read: holds the commit lock shared in `*lock`, so that no commit
// changes a file of the folder until the lock is released, after finishing any commit a dead run
// left half done (as FinishInterruptedCommits). Readers share the folder with each other. False
// with `*problem` set when a dead run's commit cannot be finished or the lock cannot be had.
bool HoldFolderForReading(const std::string& dir, FolderLock* lock, std::string* problem);

// The name of a new temporary for `target`: in the same directory, so that the final rename is
// atomic, with 64 random bits in it, and never a name a model or word map is read under.
std::string TemporaryPathFor(const std::string& target);

}  // namespace torvane

#endif  // TORVANE_UTIL_FILE_WRITER_H_
