/*
 * Turns a list of arguments into input files, cuts those files into byte ranges and reads one
 * range at a time. Inputs that cannot be used go to a skipped list with a reason, and the rest
 * carry on. Work units name their file by its index, so the file list must keep its order once the
 * units are planned. Standard input is held in memory from the start, while other files are opened
 * again for each range.
 */
#include "prep/inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <system_error>

namespace torvane::prep {
namespace fs = std::filesystem;
namespace {

// Resolves links and dot segments so that two spellings of one path compare equal. The weak form
// also accepts a path that does not exist yet; on an error the path is used as given.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}

void AddFile(const std::string& path, const std::string& name, std::vector<InputFile>* files,
             std::vector<SkippedInput>* skipped) {
  std::error_code ec;
  // The size recorded here later bounds the file's last unit, and ReadUnit fails if the file has
  // become shorter by then.
  const auto size = fs::file_size(path, ec);
  if (ec) {
    skipped->push_back({name, ec.message()});
    return;
  }
  InputFile file;
  file.path = path;
  file.name = name;
  file.size = static_cast<int64_t>(size);
  files->push_back(std::move(file));
}

// Collects the regular files under `dir` (relative names from `root`), reporting each folder
// that cannot be listed. Symbolic links to folders are not followed, so a loop cannot form.
void Walk(const fs::path& root, const fs::path& dir, const std::set<std::string>& exclude,
          std::vector<std::pair<std::string, std::string>>* found,
          std::vector<SkippedInput>* skipped) {
  auto name_of = [&](const fs::path& path) {
    const std::string relative = path.lexically_relative(root).generic_string();
    // The root relative to itself is ".", which would tell a reader nothing, so its full path is
    // shown instead. Under root "docs", "docs/a/b.txt" becomes "a/b.txt".
    return relative.empty() || relative == "." ? path.string() : relative;
  };
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    skipped->push_back({name_of(dir), "cannot list the folder: " + ec.message()});
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.filename().string().rfind('.', 0) == 0) continue;  // dot-files and dot-folders
    // Kept apart from `ec`, which the loop and the check after it read as the state of the listing
    // itself.
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      if (!it->is_symlink(type_ec)) Walk(root, path, exclude, found, skipped);
      continue;
    }
    // This test follows links, so a link to a regular file is taken, while pipes, sockets and
    // devices are passed over.
    if (!it->is_regular_file(type_ec)) continue;
    if (exclude.count(Canonical(path.string())) != 0) continue;
    found->emplace_back(name_of(path), path.string());
  }
  // A listing that fails midway keeps the entries found so far, and the folder is reported as
  // well.
  if (ec) skipped->push_back({name_of(dir), "cannot list the folder: " + ec.message()});
}

void AddFolder(const std::string& folder, const std::set<std::string>& exclude,
               std::vector<InputFile>* files, std::vector<SkippedInput>* skipped) {
  std::vector<std::pair<std::string, std::string>> found;  // relative name, path
  Walk(folder, folder, exclude, &found, skipped);
  // Directory order is unspecified; sorting the whole tree by relative name makes the order of
  // files repeatable.
  std::sort(found.begin(), found.end());
  for (const auto& [name, path] : found) AddFile(path, name, files, skipped);
}

}  // namespace

// The exclusions apply to files found inside folders; a file named directly as an argument is
// added regardless.
void CollectInputs(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& exclude, std::vector<InputFile>* files,
                   std::vector<SkippedInput>* skipped) {
  std::set<std::string> excluded;
  for (const std::string& path : exclude) excluded.insert(Canonical(path));
  for (const std::string& argument : arguments) {
    if (argument == "-") {
      InputFile file;
      file.path = "-";
      file.name = "-";
      // Standard input can be read only once, so its bytes stay with the entry for PlanUnits and
      // ReadUnit.
      file.stdin_bytes.assign(std::istreambuf_iterator<char>(std::cin),
                              std::istreambuf_iterator<char>());
      if (std::cin.bad()) {
        skipped->push_back({"-", "cannot read standard input"});
        continue;
      }
      file.size = static_cast<int64_t>(file.stdin_bytes.size());
      files->push_back(std::move(file));
      continue;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(argument, ec);
    if (ec || !fs::exists(status)) {
      skipped->push_back({argument, ec ? ec.message() : "no such file or folder"});
    } else if (fs::is_directory(status)) {
      AddFolder(argument, excluded, files, skipped);
    } else {
      AddFile(argument, argument, files, skipped);
    }
  }
}

// The units of a file are contiguous, in order, and cover it from 0 to its recorded size; an empty
// file still gets one unit. `cut_lines` may be true only for encodings where a line feed byte
// always ends a line, and `piece_bytes` must be at least 1.
std::vector<WorkUnit> PlanUnits(const std::vector<InputFile>& files, bool cut_lines,
                                int64_t piece_bytes) {
  std::vector<WorkUnit> units;
  for (int f = 0; f < static_cast<int>(files.size()); ++f) {
    const InputFile& file = files[f];
    if (!cut_lines || file.size <= piece_bytes) {
      units.push_back({f, 0, file.size});
      continue;
    }
    const std::string* memory = file.path == "-" ? &file.stdin_bytes : nullptr;
    std::ifstream in;
    if (memory == nullptr) {
      in.open(file.path, std::ios::binary);
      if (!in) {
        // Left whole, so that ReadUnit meets the failure to open and can report it.
        units.push_back({f, 0, file.size});
        continue;
      }
    }
    int64_t begin = 0;
    char buffer[65536];
    // With piece_bytes 10, size 25 and line feeds at 11 and 24, the first search starts at 9 and
    // cuts at 12. The next starts at 21 and finds a cut at 25, the end of the file, so the units
    // are [0, 12) and [12, 25).
    while (file.size - begin > piece_bytes) {
      // The next cut: just after the first line feed at or past begin + piece_bytes - 1.
      int64_t at = begin + piece_bytes - 1;
      int64_t cut = -1;
      while (cut < 0 && at < file.size) {
        std::streamsize got;
        if (memory != nullptr) {
          got = std::min<int64_t>(sizeof buffer, file.size - at);
          std::memcpy(buffer, memory->data() + at, static_cast<size_t>(got));
        } else {
          in.seekg(at);
          in.read(buffer, sizeof buffer);
          got = in.gcount();
          // A read that reaches the end sets the fail bit, which would make the next seekg fail.
          in.clear();
        }
        if (got <= 0) break;
        const char* lf = static_cast<const char*>(std::memchr(buffer, '\n', got));
        if (lf != nullptr) cut = at + (lf - buffer) + 1;
        at += got;
      }
      // Without a line feed the rest stays one piece, however long; a cut at the very end would
      // leave an empty last unit.
      if (cut < 0 || cut >= file.size) break;
      units.push_back({f, begin, cut});
      begin = cut;
    }
    units.push_back({f, begin, file.size});
  }
  return units;
}

bool ReadUnit(const InputFile& file, const WorkUnit& unit, std::string* bytes, std::string* error) {
  const int64_t length = unit.end - unit.begin;
  if (file.path == "-") {
    bytes->assign(file.stdin_bytes, static_cast<size_t>(unit.begin), static_cast<size_t>(length));
    return true;
  }
  std::ifstream in(file.path, std::ios::binary);
  if (!in) {
    *error = std::strerror(errno);
    return false;
  }
  bytes->resize(static_cast<size_t>(length));
  in.seekg(unit.begin);
  in.read(bytes->data(), length);
  // A short count without a stream error means the file ended before the planned range did.
  if (in.gcount() != length) {
    *error = in.bad() ? "read error" : "the file changed while it was read";
    return false;
  }
  return true;
}

}  // namespace torvane::prep
