#include "util/commit_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "util/file_ops.h"

namespace torvane::internal {
namespace {

constexpr std::string_view kMagicV1 = "torvane-commit 1\n";
constexpr std::string_view kMagicV2 = "torvane-commit 2\n";
// A journal names a handful of files; anything longer is not one of ours.
constexpr size_t kLongestJournal = 1 << 16;
// A rename that fails may work when tried again (a transient I/O error); after this many tries
// the commit is rolled back instead.
constexpr int kTries = 3;

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool RenameWithRetry(const std::string& from, const std::string& to, std::string* problem) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (file_ops::Rename(from.c_str(), to.c_str()) == 0) return true;
  }
  *problem = Reason("cannot rename " + from + " to", to);
  return false;
}

bool UnlinkWithRetry(const std::string& path, std::string* problem) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (file_ops::Unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  }
  *problem = Reason("cannot remove", path);
  return false;
}

// Puts back the earlier state of one entry whose change was made.
bool Undo(const std::string& dir, const JournalEntry& entry, std::string* problem) {
  const std::string target = dir + entry.target;
  if (!entry.backup.empty()) return RenameWithRetry(dir + entry.backup, target, problem);
  return UnlinkWithRetry(target, problem);  // the target is new: it did not exist before
}

// Makes the change of one entry.
bool Apply(const std::string& dir, const JournalEntry& entry, std::string* problem) {
  const std::string target = dir + entry.target;
  if (entry.temporary.empty()) return UnlinkWithRetry(target, problem);
  return RenameWithRetry(dir + entry.temporary, target, problem);
}

enum class EntryState { kPending, kMade, kUndone };

// What a dead run's commit did to one entry, read from the names on disk. While a journal
// exists its backups are never removed, so a missing backup means the entry was put back.
EntryState StateOf(const std::string& dir, const JournalEntry& entry) {
  if (!entry.temporary.empty()) {
    if (Exists(dir + entry.temporary)) return EntryState::kPending;
    if (!entry.backup.empty()) {
      return Exists(dir + entry.backup) ? EntryState::kMade : EntryState::kUndone;
    }
    return Exists(dir + entry.target) ? EntryState::kMade : EntryState::kUndone;
  }
  if (!Exists(dir + entry.backup)) return EntryState::kUndone;
  return Exists(dir + entry.target) ? EntryState::kPending : EntryState::kMade;
}

// Reads a journal without following a symlink or blocking on a FIFO. False when it is no
// regular file or cannot be read.
bool ReadJournal(const std::string& path, std::string* text) {
  const int fd = file_ops::Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<uint64_t>(info.st_size) <= kLongestJournal;
  if (ok) {
    text->resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (ok && got < text->size()) {
      const ssize_t n = ::read(fd, text->data() + got, text->size() - got);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The entries of a journal's text; false when it is not one of ours. A journal only names files
// of its own folder, and only temporaries and backups of the target they stand beside, so a
// stray or planted journal can never move any other file.
bool ParseJournal(std::string_view text, std::vector<JournalEntry>* entries) {
  const bool v1 = text.substr(0, kMagicV1.size()) == kMagicV1;
  if (!v1 && text.substr(0, kMagicV2.size()) != kMagicV2) return false;
  text.remove_prefix(kMagicV2.size());
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty()) return false;
  for (std::string_view line : SplitAt(text, '\n')) {
    std::vector<std::string_view> fields = SplitAt(line, '\t');
    JournalEntry entry;
    if (v1) {
      // Written by earlier versions: "temporary<TAB>target", always replayed forward.
      if (fields.size() != 2) return false;
      entry = {std::string(fields[1]), std::string(fields[0]), ""};
    } else {
      if (fields.size() != 3) return false;
      entry.target = fields[0];
      if (fields[1] != "-") entry.temporary = fields[1];
      if (fields[2] != "-") entry.backup = fields[2];
    }
    if (entry.target.empty() || entry.target.find('/') != std::string::npos) return false;
    if (entry.temporary.empty() && entry.backup.empty()) return false;
    if (!entry.temporary.empty() && !IsTemporaryOf(entry.temporary, entry.target)) return false;
    if (!entry.backup.empty() && !IsTemporaryOf(entry.backup, entry.target)) return false;
    if (v1) entry.backup.clear();
    entries->push_back(std::move(entry));
  }
  return true;
}

// Finishes the journal `name` of a dead run in `dir`. False, with the journal kept, when a step
// failed. `names` collects the files the journal names, which the clean-up then leaves alone.
bool FinishJournal(const std::string& dir, const std::string& name, std::set<std::string>* names,
                   std::string* problem) {
  const std::string path = dir + name;
  std::string text;
  std::vector<JournalEntry> entries;
  // Not a regular file, or not ours: it names nothing this layer made, so it is left alone.
  if (!ReadJournal(path, &text) || !ParseJournal(text, &entries)) return true;
  const bool v1 = text.compare(0, kMagicV1.size(), kMagicV1) == 0;
  bool undone = false;
  std::vector<EntryState> states;
  for (const JournalEntry& entry : entries) {
    states.push_back(v1 ? (Exists(dir + entry.temporary) ? EntryState::kPending : EntryState::kMade)
                        : StateOf(dir, entry));
    undone = undone || states.back() == EntryState::kUndone;
  }
  bool ok = true;
  for (size_t i = 0; ok && i < entries.size(); ++i) {
    // A roll back that had begun is completed; otherwise every new file is still there and
    // the commit is completed.
    if (undone && states[i] == EntryState::kMade) ok = Undo(dir, entries[i], problem);
    if (!undone && states[i] == EntryState::kPending) ok = Apply(dir, entries[i], problem);
  }
  if (ok && file_ops::SyncDirectory(dir.c_str()) != 0) {
    *problem = Reason("cannot sync the folder of", path);
    ok = false;
  }
  if (ok && !UnlinkWithRetry(path, problem)) ok = false;
  if (!ok) {
    for (const JournalEntry& entry : entries) {
      names->insert(entry.temporary);
      names->insert(entry.backup);
    }
    return false;
  }
  file_ops::SyncDirectory(dir.c_str());
  RemoveLeftovers(dir, entries);
  return true;
}

// A temporary that no process holds a lock on belongs to a dead run. Temporaries are created
// and locked under the shared commit lock, which the caller holds exclusively, so no live
// temporary can be caught between its creation and its lock.
void RemoveIfDead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    file_ops::Unlink(path.c_str());
  }
  ::close(fd);
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsTemporaryOf(std::string_view name, std::string_view target) {
  if (target.empty() || target.find('/') != std::string_view::npos) return false;
  if (name.size() != target.size() + kTemporaryMarker.size() + kTagDigits) return false;
  if (name.substr(0, target.size()) != target) return false;
  if (name.substr(target.size(), kTemporaryMarker.size()) != kTemporaryMarker) return false;
  for (char c : name.substr(target.size() + kTemporaryMarker.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string JournalText(const std::vector<JournalEntry>& entries) {
  std::string text(kMagicV2);
  for (const JournalEntry& entry : entries) {
    text += entry.target;
    text += '\t';
    text += entry.temporary.empty() ? "-" : entry.temporary;
    text += '\t';
    text += entry.backup.empty() ? "-" : entry.backup;
    text += '\n';
  }
  return text;
}

bool ApplyEntry(const std::string& dir, const JournalEntry& entry, std::string* problem) {
  return Apply(dir, entry, problem);
}

bool RollBack(const std::string& dir, const std::vector<JournalEntry>& entries, size_t count,
              std::string* problem) {
  for (size_t i = count; i-- > 0;) {
    if (!Undo(dir, entries[i], problem)) return false;
  }
  return true;
}

void RemoveLeftovers(const std::string& dir, const std::vector<JournalEntry>& entries) {
  for (const JournalEntry& entry : entries) {
    if (!entry.temporary.empty()) file_ops::Unlink((dir + entry.temporary).c_str());
    if (!entry.backup.empty()) file_ops::Unlink((dir + entry.backup).c_str());
  }
}

bool FolderHasJournal(const std::string& dir) {
  DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view name = item->d_name;
    if (name.size() <= kJournalSuffix.size() ||
        name.substr(name.size() - kJournalSuffix.size()) != kJournalSuffix) {
      continue;
    }
    std::string text;
    std::vector<JournalEntry> entries;
    if (ReadJournal(dir + std::string(name), &text) && ParseJournal(text, &entries)) {
      found = true;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

bool RecoverFolderLocked(const std::string& dir, std::string* problem) {
  DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return true;  // nothing to finish in a folder that cannot be listed
  std::vector<std::string> journals;
  std::vector<std::string> temporaries;
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view name = item->d_name;
    if (name.size() > kJournalSuffix.size() &&
        name.substr(name.size() - kJournalSuffix.size()) == kJournalSuffix) {
      journals.emplace_back(name);
    } else if (name.size() > kTemporaryMarker.size() + kTagDigits &&
               IsTemporaryOf(name,
                             name.substr(0, name.size() - kTemporaryMarker.size() - kTagDigits))) {
      temporaries.emplace_back(name);
    }
  }
  ::closedir(listing);
  bool ok = true;
  std::set<std::string> still_needed;
  for (const std::string& journal : journals) {
    std::string why;
    if (!FinishJournal(dir, journal, &still_needed, &why) && ok) {
      *problem = why;
      ok = false;
    }
  }
  for (const std::string& name : temporaries) {
    if (still_needed.count(name) == 0) RemoveIfDead(dir + name);
  }
  return ok;
}

}  // namespace torvane::internal
