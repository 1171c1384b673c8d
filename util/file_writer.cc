#include "util/file_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <random>
#include <streambuf>

#include "util/commit_journal.h"
#include "util/file_ops.h"

namespace torvane {
namespace {

using internal::BaseNameOf;
using internal::DirectoryOf;
using internal::JournalEntry;

// A stream buffer over a file descriptor that remembers whether any write failed.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd), block_(new char[kSize]) {
    setp(block_.get(), block_.get() + kSize);
  }
  bool failed() const { return failed_; }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    // Large pieces (the writers hand over blocks of megabytes) go straight to the file.
    if (size < kSize) return std::streambuf::xsputn(data, size);
    if (!Drain()) return 0;
    if (!file_ops::WriteAll(fd_, data, static_cast<size_t>(size))) {
      failed_ = true;
      return 0;
    }
    return size;
  }

 private:
  static constexpr std::streamsize kSize = 1 << 16;

  bool Drain() {
    const size_t used = static_cast<size_t>(pptr() - pbase());
    if (failed_) return false;
    if (used > 0 && !file_ops::WriteAll(fd_, pbase(), used)) failed_ = true;
    setp(block_.get(), block_.get() + kSize);
    return !failed_;
  }

  int fd_;
  std::unique_ptr<char[]> block_;
  bool failed_ = false;
};

std::string ErrorText() { return std::strerror(errno); }

void Fail(WriteFailure* failure, const std::string& path, const std::string& reason,
          bool left_to_next_run = false) {
  if (failure == nullptr) return;
  failure->path = path;
  failure->reason = reason;
  failure->left_to_next_run = left_to_next_run;
}

// Creates a new temporary for `target`, locked by this process for as long as `*fd` is open.
// Unless the caller already holds the folder's commit lock, creation takes it shared, so that a
// clean-up (which holds it exclusively) never finds a temporary created but not yet locked.
bool CreateTemporary(const std::string& target, bool commit_lock_held, std::string* path, int* fd) {
  FolderLock creating;
  if (!commit_lock_held) {
    std::string ignored;
    if (!creating.AcquireFolder(DirectoryOf(target), FolderLock::Mode::kShared,
                                FolderLock::Wait::kYes, &ignored)) {
      return false;
    }
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    *path = TemporaryPathFor(target);
    *fd = file_ops::Open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (*fd >= 0) {
      ::flock(*fd, LOCK_EX | LOCK_NB);
      return true;
    }
    if (errno != EEXIST) return false;  // a name taken by anything at all is never reused
  }
  return false;
}

// Writes the content into `fd` and syncs it. False when any step failed or `write` threw.
bool WriteContent(int fd, const ContentWriter& write) {
  DescriptorBuffer buffer(fd);
  std::ostream out(&buffer);
  bool ok = true;
  try {
    write(out);
  } catch (const std::exception&) {
    // A writer that runs out of memory half way has not produced the file: no temporary may be
    // left behind and no exception may leave the save.
    ok = false;
  }
  out.flush();
  ok = ok && static_cast<bool>(out) && !buffer.failed();
  return ok && file_ops::Fsync(fd) == 0;
}

bool Exists(const std::string& path, struct stat* info) { return ::lstat(path.c_str(), info) == 0; }

enum class WriteJournal { kWritten, kFailed, kLeft };

// Writes the journal of `entries` at `journal` through a temporary and syncs it and the folder.
// kFailed: no journal exists; kLeft: a journal exists that could not be removed again.
WriteJournal WriteJournalFile(const std::string& journal, const std::vector<JournalEntry>& entries,
                              std::string* why) {
  struct stat info;
  if (Exists(journal, &info)) {
    *why = "cannot write the journal " + journal + ": a file of that name is in the way";
    return WriteJournal::kFailed;
  }
  std::string temporary;
  int fd = -1;
  if (!CreateTemporary(journal, true, &temporary, &fd)) {
    *why = "cannot create the journal " + journal + ": " + ErrorText();
    return WriteJournal::kFailed;
  }
  const std::string text = internal::JournalText(entries);
  bool ok = WriteContent(fd, [&text](std::ostream& out) { out << text; });
  if (!ok) *why = "cannot write the journal " + journal + ": " + ErrorText();
  if (ok && file_ops::Rename(temporary.c_str(), journal.c_str()) != 0) {
    *why = "cannot rename the journal " + journal + ": " + ErrorText();
    ok = false;
  }
  ::close(fd);
  if (!ok) {
    file_ops::Unlink(temporary.c_str());
    return WriteJournal::kFailed;
  }
  const std::string dir = DirectoryOf(journal);
  if (file_ops::SyncDirectory(dir.c_str()) == 0) return WriteJournal::kWritten;
  *why = "cannot sync the folder " + dir + ": " + ErrorText();
  // Nothing was renamed yet: without its journal the commit never began.
  return file_ops::Unlink(journal.c_str()) == 0 ? WriteJournal::kFailed : WriteJournal::kLeft;
}

}  // namespace

std::string TemporaryPathFor(const std::string& target) {
  uint64_t tag = 0;
  if (::getrandom(&tag, sizeof(tag), 0) != static_cast<ssize_t>(sizeof(tag))) {
    std::random_device device;
    tag = (uint64_t{device()} << 32) ^ device();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string name = target;
  name += internal::kTemporaryMarker;
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(tag >> shift) & 0xF];
  return name;
}

bool WriteFileReplacing(const std::string& target, const ContentWriter& write,
                        WriteFailure* failure) {
  FileGroup group;
  if (!group.Add(target, write)) {
    Fail(failure, target, "");
    return false;
  }
  return group.Commit(failure);
}

FileGroup::~FileGroup() { ReleaseMembers(true); }

void FileGroup::ReleaseMembers(bool remove_temporaries) {
  for (const Member& member : members_) {
    if (remove_temporaries && !member.temporary.empty()) {
      file_ops::Unlink(member.temporary.c_str());
    }
    if (member.fd >= 0) ::close(member.fd);
  }
  members_.clear();
}

bool FileGroup::Add(const std::string& target, const ContentWriter& write) {
  if (!members_.empty() && DirectoryOf(target) != DirectoryOf(members_.front().target)) {
    return false;  // one commit, one folder: a journal only names files beside it
  }
  Member member{target, "", -1};
  if (!CreateTemporary(target, false, &member.temporary, &member.fd)) return false;
  if (!WriteContent(member.fd, write)) {
    file_ops::Unlink(member.temporary.c_str());
    ::close(member.fd);
    return false;
  }
  members_.push_back(std::move(member));
  return true;
}

void FileGroup::Remove(const std::string& target) {
  if (!members_.empty() && DirectoryOf(target) != DirectoryOf(members_.front().target)) return;
  members_.push_back({target, "", -1});
}

bool FileGroup::Commit(WriteFailure* failure) {
  if (members_.empty()) return true;
  const std::string dir = DirectoryOf(members_.front().target);
  const std::string first =
      members_.front().target;  // a copy: the members go before it is reported
  std::string why;
  FolderLock lock;
  if (!lock.AcquireFolder(dir, FolderLock::Mode::kExclusive, FolderLock::Wait::kYes, &why)) {
    Fail(failure, first, why);
    ReleaseMembers(true);
    return false;
  }
  if (!internal::RecoverFolderLocked(dir, &why)) {
    Fail(failure, first, "an earlier save there could not be finished: " + why);
    ReleaseMembers(true);
    return false;
  }

  // Every target is checked before anything changes: a directory, FIFO or symlink in the way
  // fails the save while the earlier set is still whole.
  std::vector<JournalEntry> entries;
  for (const Member& member : members_) {
    struct stat info;
    const bool exists = Exists(member.target, &info);
    if (exists && !S_ISREG(info.st_mode)) {
      Fail(failure, member.target, "");
      ReleaseMembers(true);
      return false;
    }
    if (!exists && member.temporary.empty()) continue;  // nothing to remove
    const std::string name = BaseNameOf(member.target);
    if (name.find_first_of("\t\n") != std::string::npos) {
      Fail(failure, member.target, "a tab or line end in the name");
      ReleaseMembers(true);
      return false;
    }
    entries.push_back({name, BaseNameOf(member.temporary), exists ? "-" : ""});
  }

  // A link to each earlier file keeps its content until the commit is over, so that the set
  // can be put back whatever fails later.
  auto discard_backups = [&] {
    for (const JournalEntry& entry : entries) {
      if (!entry.backup.empty() && entry.backup != "-")
        file_ops::Unlink((dir + entry.backup).c_str());
    }
  };
  for (JournalEntry& entry : entries) {
    if (entry.backup.empty()) continue;
    entry.backup.clear();
    std::string path;
    int attempts = 0;
    for (;;) {
      path = TemporaryPathFor(dir + entry.target);
      if (file_ops::Link((dir + entry.target).c_str(), path.c_str()) == 0) break;
      if (errno != EEXIST || ++attempts == 16) {
        why = "cannot link " + dir + entry.target + " to keep it: " + ErrorText();
        discard_backups();
        Fail(failure, dir + entry.target, why);
        ReleaseMembers(true);
        return false;
      }
    }
    entry.backup = BaseNameOf(path);
  }

  // One file needs no journal: its rename alone is atomic.
  std::string journal;
  if (entries.size() > 1) {
    journal = dir + entries.front().target + std::string(internal::kJournalSuffix);
    const WriteJournal written = WriteJournalFile(journal, entries, &why);
    if (written == WriteJournal::kLeft) {
      ReleaseMembers(false);  // the journal names the temporaries: they stay for the next run
      Fail(failure, first, why, true);
      return false;
    }
    if (written == WriteJournal::kFailed) {
      discard_backups();
      Fail(failure, first, why);
      ReleaseMembers(true);
      return false;
    }
  }

  // The changes, in order; the first that keeps failing, or a folder that cannot be synced
  // afterwards, rolls every change back.
  size_t made = 0;
  for (; made < entries.size(); ++made) {
    if (!internal::ApplyEntry(dir, entries[made], &why)) break;
  }
  bool ok = made == entries.size();
  if (ok && file_ops::SyncDirectory(dir.c_str()) != 0) {
    why = "cannot sync the folder " + dir + ": " + ErrorText();
    ok = false;
  }
  if (!ok) {
    std::string problem;
    const bool back = internal::RollBack(dir, entries, made, &problem) &&
                      (journal.empty() || file_ops::Unlink(journal.c_str()) == 0);
    if (!back && !journal.empty()) {
      // The journal and every file it names stay: the next run that holds the lock puts the
      // set back as a whole before anything reads it.
      ReleaseMembers(false);
      Fail(failure, first, why, true);
      return false;
    }
    file_ops::SyncDirectory(dir.c_str());
    discard_backups();
    Fail(failure, first, why);
    ReleaseMembers(true);  // those not renamed; the renamed names are gone already
    return false;
  }

  // The commit is complete once the journal is gone; a journal that cannot be removed only
  // leaves the next run an already finished commit to tidy away.
  if (!journal.empty() && file_ops::Unlink(journal.c_str()) == 0) {
    file_ops::SyncDirectory(dir.c_str());
    discard_backups();
  } else if (journal.empty()) {
    discard_backups();
  }
  ReleaseMembers(false);
  return true;
}

bool FileGroup::Commit(std::string* failed) {
  WriteFailure failure;
  if (Commit(&failure)) return true;
  if (failed != nullptr) *failed = failure.path;
  return false;
}

bool FinishInterruptedCommits(const std::string& dir, std::string* problem) {
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::string why;
  FolderLock lock;
  if (!lock.AcquireFolder(folder, FolderLock::Mode::kExclusive, FolderLock::Wait::kYes, &why)) {
    // A folder that is missing, or a file in its place, holds nothing to finish; reading there
    // then fails with the file's own message.
    if (lock.last_error() == ENOENT || lock.last_error() == ENOTDIR) return true;
    if (problem != nullptr) *problem = why;
    return false;
  }
  if (internal::RecoverFolderLocked(folder, &why)) return true;
  if (problem != nullptr) *problem = "Cannot finish an interrupted save in " + folder + ": " + why;
  return false;
}

bool HoldFolderForReading(const std::string& dir, FolderLock* lock, std::string* problem) {
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // Readers share the folder; only when a dead run's journal is there does one take it alone
  // for a moment to finish it. A run killed between that and the shared lock can leave a
  // journal again; then it is finished again.
  for (int round = 0; round < 10; ++round) {
    if (!lock->AcquireFolder(folder, FolderLock::Mode::kShared, FolderLock::Wait::kYes, problem)) {
      return lock->last_error() == ENOENT || lock->last_error() == ENOTDIR;
    }
    if (!internal::FolderHasJournal(folder)) return true;
    lock->Release();
    if (!FinishInterruptedCommits(folder, problem)) return false;
  }
  *problem = "Saves in " + folder + " keep being interrupted";
  return false;
}

}  // namespace torvane
