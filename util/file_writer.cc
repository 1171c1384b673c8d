#include "util/file_writer.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>

namespace torvane {
namespace {

uint64_t ProcessTag() {
  static const uint64_t tag = [] {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
  }();
  return tag;
}

// Writes `target`'s content to `temporary`; removes it on failure.
bool WriteTemporary(const std::string& temporary, const ContentWriter& write) {
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  bool ok = true;
  try {
    write(out);
  } catch (const std::exception&) {
    // A writer that runs out of memory half way has not produced the file: no temporary may be
    // left behind and no exception may leave the save.
    ok = false;
  }
  out.flush();
  ok = ok && static_cast<bool>(out);
  out.close();
  ok = ok && !out.fail();
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

constexpr std::string_view kJournalSuffix = ".commit";
constexpr std::string_view kJournalMagic = "torvane-commit 1\n";
constexpr std::string_view kTemporaryMarker = ".tmp-";
constexpr size_t kTagDigits = 16;

// "dir/" of a path ("" for a bare name) and the name after it.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string BaseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A journal names only files of its own directory, and only temporaries of the target they
// replace, so a stray or planted journal can never move any other file.
bool IsTemporaryOf(std::string_view temporary, std::string_view target) {
  if (target.empty() || target.find('/') != std::string_view::npos) return false;
  if (temporary.size() != target.size() + kTemporaryMarker.size() + kTagDigits) return false;
  if (temporary.substr(0, target.size()) != target) return false;
  if (temporary.substr(target.size(), kTemporaryMarker.size()) != kTemporaryMarker) return false;
  for (char c : temporary.substr(target.size() + kTemporaryMarker.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Replays the journal at `journal` (in `dir`). False when it is not one of ours.
bool ReplayJournal(const std::string& dir, const std::string& journal) {
  std::ifstream in(journal, std::ios::binary);
  if (!in.is_open()) return false;
  std::string content(4096, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<size_t>(in.gcount()));
  if (content.compare(0, kJournalMagic.size(), kJournalMagic) != 0) return false;
  std::vector<std::pair<std::string, std::string>> renames;
  std::istringstream lines(content.substr(kJournalMagic.size()));
  std::string line;
  while (std::getline(lines, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    std::string temporary = line.substr(0, tab);
    std::string target = line.substr(tab + 1);
    if (!IsTemporaryOf(temporary, target)) return false;
    renames.emplace_back(dir + temporary, dir + target);
  }
  for (const auto& [temporary, target] : renames) {
    std::error_code missing;
    if (std::filesystem::exists(temporary, missing)) std::rename(temporary.c_str(), target.c_str());
  }
  return true;
}

}  // namespace

void FinishInterruptedCommits(const std::string& dir) {
  std::string prefix = dir == "./" ? std::string() : dir;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::error_code error;
  std::filesystem::directory_iterator it(prefix.empty() ? "." : prefix, error);
  if (error) return;
  std::vector<std::string> journals;
  std::vector<std::string> unwritten_journals;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    if (name.size() > kJournalSuffix.size() &&
        name.compare(name.size() - kJournalSuffix.size(), kJournalSuffix.size(), kJournalSuffix) ==
            0) {
      journals.push_back(prefix + name);
      continue;
    }
    // A journal's own temporary: the run stopped before the journal existed, so before any
    // file of its group was renamed; it names nothing that could be finished.
    const size_t marker = name.rfind(kTemporaryMarker);
    if (marker != std::string::npos && marker > kJournalSuffix.size() &&
        name.compare(marker - kJournalSuffix.size(), kJournalSuffix.size(), kJournalSuffix) == 0 &&
        IsTemporaryOf(name, std::string_view(name).substr(0, marker))) {
      unwritten_journals.push_back(prefix + name);
    }
  }
  for (const std::string& journal : journals) {
    if (ReplayJournal(prefix, journal)) std::remove(journal.c_str());
  }
  for (const std::string& temporary : unwritten_journals) std::remove(temporary.c_str());
}

std::string TemporaryPathFor(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  static const char kHex[] = "0123456789abcdef";
  uint64_t tag = ProcessTag() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  std::string name = target;
  name += ".tmp-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(tag >> shift) & 0xF];
  return name;
}

bool WriteFileReplacing(const std::string& target, const ContentWriter& write) {
  std::string temporary = TemporaryPathFor(target);
  if (!WriteTemporary(temporary, write)) return false;
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

FileGroup::~FileGroup() {
  for (const Member& member : members_) std::remove(member.temporary.c_str());
}

bool FileGroup::Add(const std::string& target, const ContentWriter& write) {
  std::string temporary = TemporaryPathFor(target);
  if (!WriteTemporary(temporary, write)) return false;
  members_.push_back({target, std::move(temporary)});
  return true;
}

bool FileGroup::Commit(std::string* failed) {
  if (members_.empty()) return true;
  std::string journal;
  if (members_.size() > 1) {
    const std::string dir = DirectoryOf(members_.front().target);
    std::string content(kJournalMagic);
    for (const Member& member : members_) {
      if (DirectoryOf(member.target) != dir) continue;  // only same-directory groups are journaled
      content += BaseNameOf(member.temporary);
      content += '\t';
      content += BaseNameOf(member.target);
      content += '\n';
    }
    journal = members_.front().target + std::string(kJournalSuffix);
    if (!WriteFileReplacing(journal, [&](std::ostream& out) { out << content; })) {
      if (failed != nullptr) *failed = members_.front().target;
      for (const Member& member : members_) std::remove(member.temporary.c_str());
      members_.clear();
      return false;
    }
  }
  size_t i = 0;
  bool ok = true;
  for (; i < members_.size(); ++i) {
    if (std::rename(members_[i].temporary.c_str(), members_[i].target.c_str()) != 0) {
      if (failed != nullptr) *failed = members_[i].target;
      ok = false;
      break;
    }
  }
  for (; i < members_.size(); ++i) std::remove(members_[i].temporary.c_str());
  members_.clear();
  if (!journal.empty()) std::remove(journal.c_str());
  return ok;
}

}  // namespace torvane
