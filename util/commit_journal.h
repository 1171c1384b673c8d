// The journal of a commit and what the file layer does with one a dead run left behind. Used by
// file_writer.cc only; the protocol is described in docs/saving.md.
#ifndef TORVANE_UTIL_COMMIT_JOURNAL_H_
#define TORVANE_UTIL_COMMIT_JOURNAL_H_

#include <string>
#include <string_view>
#include <vector>

namespace torvane::internal {

inline constexpr std::string_view kJournalSuffix = ".commit";
inline constexpr std::string_view kTemporaryMarker = ".tmp-";
inline constexpr size_t kTagDigits = 16;

// One file of a commit, by base names within the commit's folder: the target, the temporary
// that replaces it ("" when the commit removes the target) and the link that keeps the target's
// earlier content until the commit is over ("" when the target did not exist).
struct JournalEntry {
  std::string target;
  std::string temporary;
  std::string backup;
};

// "dir/" of a path ("" for a bare name) and the name after it.
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

// True when `name` is `target` + ".tmp-" + 16 lower-case hex digits: the only names the file
// layer creates beside a target, and the only ones a journal may move or a clean-up remove.
bool IsTemporaryOf(std::string_view name, std::string_view target);

std::string JournalText(const std::vector<JournalEntry>& entries);

// Makes the change of one entry in `dir` (rename the temporary over the target, or remove the
// target), trying a failed call again a few times. False with `*problem` set.
bool ApplyEntry(const std::string& dir, const JournalEntry& entry, std::string* problem);

// Puts back the earlier content of entries 0..count-1 of a commit in `dir` whose renames were
// made in order and stopped before entry `count`. True when every one is back; false with
// `*problem` set, the journal then still needed.
bool RollBack(const std::string& dir, const std::vector<JournalEntry>& entries, size_t count,
              std::string* problem);

// Removes the temporaries and backups of `entries` that are still there; failures are harmless
// (a later clean-up removes what is left).
void RemoveLeftovers(const std::string& dir, const std::vector<JournalEntry>& entries);

// With the folder's commit lock held exclusively, so that every journal in `dir` is a dead
// run's: finishes each journal (forward when every new file is still there, back when a roll
// back had begun), removes it, and removes the temporaries that no live process holds. True
// when no journal is left unfinished; false with `*problem` naming the first that could not be.
bool RecoverFolderLocked(const std::string& dir, std::string* problem);

// True when `dir` holds a journal of this layer (one a dead run left, if the caller holds the
// commit lock).
bool FolderHasJournal(const std::string& dir);

}  // namespace torvane::internal

#endif  // TORVANE_UTIL_COMMIT_JOURNAL_H_
