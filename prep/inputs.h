// The input files in their stable order, and the units of work they are cut into.
#ifndef TORVANE_PREP_INPUTS_H_
#define TORVANE_PREP_INPUTS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace torvane::prep {

struct InputFile {
  std::string path;  // to open; "-" is standard input
  std::string name;  // in the .names file: relative to the folder given, or the path as given
  int64_t size = 0;
  std::string stdin_bytes;  // standard input, read whole before the workers start
};

struct SkippedInput {
  std::string name;
  std::string reason;
};

// Lists the files of `arguments` in order: each argument in turn, a folder's files recursively
// in byte order of their relative paths. Inside folders, names beginning with '.' are passed
// over (version control, editor and system files), and so are the paths in `exclude` (the
// outputs of this run). Folders are not followed through symbolic links. What cannot be read
// goes to `*skipped`.
void CollectInputs(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& exclude, std::vector<InputFile>* files,
                   std::vector<SkippedInput>* skipped);

// A byte range of one file, starting at the beginning of a line (or of the file).
struct WorkUnit {
  int file = 0;
  int64_t begin = 0;
  int64_t end = 0;
};

// Cuts the files into units. A file is one unit unless `cut_lines` allows cutting after line
// feeds, when it becomes pieces of about `piece_bytes`. Where the file cannot be read for
// finding the cuts it stays one unit, which then fails when it is read.
std::vector<WorkUnit> PlanUnits(const std::vector<InputFile>& files, bool cut_lines,
                                int64_t piece_bytes);

// Reads bytes [begin, end) of `file` into `*bytes`. False with `*error` set when it cannot.
bool ReadUnit(const InputFile& file, const WorkUnit& unit, std::string* bytes, std::string* error);

}  // namespace torvane::prep

#endif  // TORVANE_PREP_INPUTS_H_
