// Reading one rank's share of a data file, training data or the new data of an inference. Two
// passes over the rank's bytes: the first counts the words of the lines that start in the rank's
// 1/P of the file, so that the ranks agree where the document runs of equal tokens begin; the
// second reads the documents of the rank's run. The checks and messages are those of the reader
// of one process (corpus/data_file.h), made on the whole file.
#include <mpi.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corpus/data_file.h"
#include "corpus/text_splitter.h"
#include "corpus/word_map_file.h"
#include "mpi/mpi_run.h"
#include "util/line_reader.h"
#include "util/output.h"

namespace torvane::mpi {
namespace {

constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

// The lines whose first byte lies in this rank's part of the file.
struct LineCounts {
  int64_t first_line = 0;        // index in the file (0: line 1, the document count)
  std::vector<int64_t> offsets;  // byte offset of each line
  std::vector<int32_t> tokens;   // words on each line
  int64_t claimed_docs = 0;      // line 1's count, on the rank that holds line 1
};

// Where this rank's run of documents lies in the file.
struct Run {
  int64_t offset = 0;
  int32_t docs = 0;
};

// First pass: the lines that start in bytes [begin, end). 1 when the file cannot be opened.
int CountLines(const std::string& path, int64_t begin, int64_t end, LineCounts* counts) {
  std::ifstream in;
  if (!OpenDataFile(path, &in)) return 1;
  int64_t offset = begin;
  if (begin > 0) {
    // A line that started before `begin` belongs to the rank before.
    in.seekg(begin - 1);
    std::string skipped;
    std::getline(in, skipped);
    if (!in) return 0;
    offset = begin - 1 + static_cast<int64_t>(skipped.size()) + 1;
  }
  LineReader reader(in);
  std::vector<std::string_view> words;
  std::string_view line;
  while (offset < end && reader.Next(&line)) {
    if (offset == 0) counts->claimed_docs = DocumentCountOf(line);
    SplitInto(line, kWordDelimiters, &words);
    counts->offsets.push_back(offset);
    counts->tokens.push_back(static_cast<int32_t>(words.size()));
    offset += static_cast<int64_t>(line.size());
  }
  return 0;
}

int64_t ExclusivePrefix(int64_t value) {
  int64_t before = 0;
  MPI_Exscan(&value, &before, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank == 0 ? 0 : before;
}

int64_t Sum(int64_t value) {
  MPI_Allreduce(MPI_IN_PLACE, &value, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  return value;
}

int64_t Least(int64_t value) {
  MPI_Allreduce(MPI_IN_PLACE, &value, 1, MPI_INT64_T, MPI_MIN, MPI_COMM_WORLD);
  return value;
}

// The checks of the one-process reader, on the whole file, in the order it meets their faults:
// no count, an empty document (training data only: `need_words`) before the end of the file,
// too few lines; then the warning for lines past the count. 0, or 1 on every rank after rank
// 0's message.
int CheckDocuments(const Ranks& ranks, const std::string& path, const LineCounts& counts,
                   int32_t ndocs, bool need_words) {
  const int64_t lines = Sum(static_cast<int64_t>(counts.offsets.size()));
  if (ndocs <= 0) {
    if (ranks.chief()) ReportNoDocuments();
    return 1;
  }
  int64_t first_empty = kNone;
  int64_t extra = 0;
  for (size_t i = 0; i < counts.tokens.size(); ++i) {
    const int64_t line = counts.first_line + static_cast<int64_t>(i);
    if (line == 0) continue;
    if (need_words && line <= ndocs && counts.tokens[i] == 0) {
      first_empty = std::min(first_empty, line);
    }
    if (line > ndocs && counts.tokens[i] > 0) ++extra;
  }
  first_empty = Least(first_empty);
  if (first_empty != kNone) {
    if (ranks.chief()) ReportEmptyDocument(path, first_empty - 1);
    return 1;
  }
  if (lines - 1 < ndocs) {
    if (ranks.chief()) ReportEarlyEnd(path, lines > 0 ? lines - 1 : 0, ndocs);
    return 1;
  }
  extra = Sum(extra);
  if (ranks.chief()) WarnAboutExtraLines(path, ndocs, extra);
  return 0;
}

// Where this rank's run of documents starts in the file and how many it holds: document d goes
// to rank floor(P * (tokens before d) / (all tokens)).
void CutByTokens(const Ranks& ranks, const LineCounts& counts, int32_t ndocs, Share* share,
                 Run* run) {
  int64_t own_tokens = 0;
  for (size_t i = 0; i < counts.tokens.size(); ++i) {
    const int64_t line = counts.first_line + static_cast<int64_t>(i);
    if (line >= 1 && line <= ndocs) own_tokens += counts.tokens[i];
  }
  int64_t before = ExclusivePrefix(own_tokens);
  const int64_t total = Sum(own_tokens);
  const auto parts = static_cast<size_t>(ranks.size);
  std::vector<int64_t> docs_of(parts, 0);
  std::vector<int64_t> start_of(parts, kNone);
  for (size_t i = 0; i < counts.tokens.size(); ++i) {
    const int64_t line = counts.first_line + static_cast<int64_t>(i);
    if (line < 1 || line > ndocs) continue;
    const auto owner = static_cast<size_t>(
        std::min<__int128>(static_cast<__int128>(before) * ranks.size / total, ranks.size - 1));
    ++docs_of[owner];
    start_of[owner] = std::min(start_of[owner], counts.offsets[i]);
    before += counts.tokens[i];
  }
  MPI_Allreduce(MPI_IN_PLACE, docs_of.data(), ranks.size, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, start_of.data(), ranks.size, MPI_INT64_T, MPI_MIN, MPI_COMM_WORLD);
  const auto own = static_cast<size_t>(ranks.rank);
  share->first_doc = 0;
  for (size_t r = 0; r < own; ++r) share->first_doc += docs_of[r];
  share->total_docs = ndocs;
  share->total_tokens = total;
  run->offset = start_of[own];
  run->docs = static_cast<int32_t>(docs_of[own]);
}

// Both passes: where this rank's run lies, after the checks of the whole file. Collective; 0,
// or 1 on every rank after rank 0's message.
int LocateRun(const Ranks& ranks, const std::string& path, bool need_words, Share* share,
              Run* run) {
  std::error_code error;
  const auto file_size = static_cast<int64_t>(std::filesystem::file_size(path, error));
  LineCounts counts;
  int status = 1;
  if (!error) {
    const int64_t begin = file_size * ranks.rank / ranks.size;
    const int64_t end = file_size * (ranks.rank + 1) / ranks.size;
    status = CountLines(path, begin, end, &counts);
  }
  if (!AllSucceeded(status)) {
    if (ranks.chief()) ReportCannotOpen(path);
    return 1;
  }
  counts.first_line = ExclusivePrefix(static_cast<int64_t>(counts.offsets.size()));
  // Only the rank whose part starts the file read line 1 (rank 0, unless the file has fewer
  // bytes than there are ranks).
  const auto ndocs = static_cast<int32_t>(Sum(counts.claimed_docs));
  if (CheckDocuments(ranks, path, counts, ndocs, need_words) != 0) return 1;
  CutByTokens(ranks, counts, ndocs, share, run);
  return 0;
}

// The document lines of this rank's run, one after another; false after a message when the
// file no longer holds them.
class RunLines {
 public:
  RunLines(const std::string& path, const Run& run) : path_(path), reader_(in_) {
    if (OpenDataFile(path, &in_)) in_.seekg(run.offset);
  }
  bool Next(std::string_view* line) {
    if (in_.is_open() && reader_.Next(line)) return true;
    Emit("Data file " + path_ + " changed while it was read!\n");
    return false;
  }

 private:
  std::string path_;
  std::ifstream in_;
  LineReader reader_;
};

// Second pass over training data: the run's documents under ids numbered by first occurrence
// within the run (`*numbering`).
int ReadDocuments(const std::string& path, const Run& run, Corpus* corpus,
                  WordNumbering* numbering) {
  RunLines lines(path, run);
  std::vector<std::string_view> tokens;
  std::string_view line;
  corpus->docs.reserve(static_cast<size_t>(run.docs));
  for (int32_t m = 0; m < run.docs; ++m) {
    if (!lines.Next(&line)) return 1;
    SplitInto(line, kWordDelimiters, &tokens);
    auto document = std::make_unique<CorpusDocument>(static_cast<int32_t>(tokens.size()));
    for (size_t n = 0; n < tokens.size(); ++n) document->words[n] = numbering->IdOf(tokens[n]);
    corpus->docs.push_back(std::move(document));
  }
  corpus->ndocs = run.docs;
  return 0;
}

// Second pass over new data: the run's documents by trained id (docs) and by ids numbered
// locally within the run (local_docs, with the run's local_to_global). The raw text of a line
// is not kept: no file holds it.
int ReadNewDocuments(const std::string& path, const Run& run, const WordMap& word_map,
                     bool with_raw, Corpus* corpus) {
  RunLines lines(path, run);
  NewDocumentIds lookup(word_map);
  std::string_view line;
  corpus->docs.reserve(static_cast<size_t>(run.docs));
  corpus->local_docs.reserve(static_cast<size_t>(run.docs));
  for (int32_t m = 0; m < run.docs; ++m) {
    if (!lines.Next(&line)) return 1;
    std::vector<int32_t> trained;
    std::vector<int32_t> local;
    lookup.Read(line, with_raw, &trained, &local);
    corpus->docs.push_back(std::make_unique<CorpusDocument>(std::move(trained)));
    corpus->local_docs.push_back(std::make_unique<CorpusDocument>(std::move(local)));
  }
  corpus->local_to_global = lookup.TakeLocalToGlobal();
  corpus->ndocs = run.docs;
  return 0;
}

// Rank 0 numbers the words of the ranks' lists in rank order, which is their order of first
// occurrence in the file, and sends each rank the ids of its list; every rank learns V.
int NumberWords(const Ranks& ranks, const std::vector<std::string>& words,
                const std::string& word_map_path, std::vector<int32_t>* ids, int32_t* nwords) {
  std::vector<int32_t> lengths;
  lengths.reserve(words.size());
  std::string bytes;
  for (const std::string& word : words) {
    lengths.push_back(static_cast<int32_t>(word.size()));
    bytes += word;
  }
  ids->assign(words.size(), 0);
  int status = 0;
  if (!ranks.chief()) {
    const int64_t sizes[2] = {static_cast<int64_t>(lengths.size()),
                              static_cast<int64_t>(bytes.size())};
    MPI_Send(sizes, 2, MPI_INT64_T, 0, 0, MPI_COMM_WORLD);
    SendInts(lengths.data(), lengths.size(), 0);
    SendBytes(bytes.data(), bytes.size(), 0);
    ReceiveInts(ids->data(), ids->size(), 0);
  } else {
    WordNumbering numbered;
    for (size_t i = 0; i < words.size(); ++i) (*ids)[i] = numbered.IdOf(words[i]);
    for (int from = 1; from < ranks.size; ++from) {
      int64_t sizes[2] = {0, 0};
      MPI_Recv(sizes, 2, MPI_INT64_T, from, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      std::vector<int32_t> their_lengths(static_cast<size_t>(sizes[0]));
      std::string their_bytes(static_cast<size_t>(sizes[1]), '\0');
      ReceiveInts(their_lengths.data(), their_lengths.size(), from);
      ReceiveBytes(their_bytes.data(), their_bytes.size(), from);
      std::vector<int32_t> their_ids(their_lengths.size());
      size_t at = 0;
      for (size_t i = 0; i < their_lengths.size(); ++i) {
        const auto length = static_cast<size_t>(their_lengths[i]);
        their_ids[i] = numbered.IdOf(std::string_view(their_bytes).substr(at, length));
        at += length;
      }
      SendInts(their_ids.data(), their_ids.size(), from);
    }
    status = WriteWordMapEntries(word_map_path, numbered.SortedEntries());
    *nwords = numbered.size();
  }
  MPI_Bcast(nwords, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  return AllSucceeded(status) ? 0 : 1;
}

// Rank 0 numbers the trained ids of the ranks' local lists in rank order, which is their order
// of first occurrence in the file, so the local ids are those of one process; every rank gets
// the whole list and renumbers its documents' local ids by it.
void NumberNewWords(const Ranks& ranks, Corpus* corpus) {
  std::vector<int32_t>& own = corpus->local_to_global;
  std::vector<int32_t> whole;
  int64_t count = 0;
  if (!ranks.chief()) {
    count = static_cast<int64_t>(own.size());
    MPI_Send(&count, 1, MPI_INT64_T, 0, 0, MPI_COMM_WORLD);
    SendInts(own.data(), own.size(), 0);
  } else {
    std::unordered_map<int32_t, int32_t> seen;
    auto add = [&](const std::vector<int32_t>& list) {
      for (int32_t g : list) {
        if (seen.emplace(g, static_cast<int32_t>(whole.size())).second) whole.push_back(g);
      }
    };
    add(own);
    for (int from = 1; from < ranks.size; ++from) {
      MPI_Recv(&count, 1, MPI_INT64_T, from, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      std::vector<int32_t> theirs(static_cast<size_t>(count));
      ReceiveInts(theirs.data(), theirs.size(), from);
      add(theirs);
    }
    count = static_cast<int64_t>(whole.size());
  }
  MPI_Bcast(&count, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
  whole.resize(static_cast<size_t>(count));
  BroadcastInts(whole.data(), whole.size());
  std::unordered_map<int32_t, int32_t> local_of_trained;
  for (size_t l = 0; l < whole.size(); ++l) {
    local_of_trained.emplace(whole[l], static_cast<int32_t>(l));
  }
  std::vector<int32_t> renumbered(own.size());
  for (size_t l = 0; l < own.size(); ++l) renumbered[l] = local_of_trained[own[l]];
  for (auto& document : corpus->local_docs) {
    for (int32_t& word : document->words) word = renumbered[static_cast<size_t>(word)];
  }
  own = std::move(whole);
  corpus->nwords = static_cast<int32_t>(own.size());
}

// A rank that runs out of memory while the ranks read together cannot leave the collective steps
// the others are in: the job ends, with the one-process reader's line.
int AbortOutOfMemory(const std::string& data_path) {
  Emit("Not enough memory to read data file " + data_path + "!\n");
  MPI_Abort(MPI_COMM_WORLD, 1);
  return 1;
}

int ReadTrainingShareOrThrow(const Ranks& ranks, const std::string& data_path,
                             const std::string& word_map_path, Corpus* corpus, Share* share) {
  Run run;
  if (LocateRun(ranks, data_path, true, share, &run) != 0) return 1;
  WordNumbering numbering;
  const int status = run.docs > 0 ? ReadDocuments(data_path, run, corpus, &numbering) : 0;
  if (!AllSucceeded(status)) return 1;

  std::vector<int32_t> ids;
  int32_t nwords = 0;
  if (NumberWords(ranks, numbering.WordsInIdOrder(), word_map_path, &ids, &nwords) != 0) return 1;
  for (auto& document : corpus->docs) {
    for (int32_t& word : document->words) word = ids[static_cast<size_t>(word)];
  }
  corpus->nwords = nwords;
  return 0;
}

int ReadNewDataShareOrThrow(const Ranks& ranks, const std::string& data_path,
                            const WordMap& word_map, bool with_raw, Corpus* corpus, Share* share) {
  Run run;
  if (LocateRun(ranks, data_path, false, share, &run) != 0) return 1;
  const int status =
      run.docs > 0 ? ReadNewDocuments(data_path, run, word_map, with_raw, corpus) : 0;
  if (!AllSucceeded(status)) return 1;
  NumberNewWords(ranks, corpus);
  return 0;
}

}  // namespace

int ReadTrainingShare(const Ranks& ranks, const std::string& data_path,
                      const std::string& word_map_path, Corpus* corpus, Share* share) {
  try {
    return ReadTrainingShareOrThrow(ranks, data_path, word_map_path, corpus, share);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return AbortOutOfMemory(data_path);
}

int ReadNewDataShare(const Ranks& ranks, const std::string& data_path, const WordMap& word_map,
                     bool with_raw, Corpus* corpus, Share* share) {
  try {
    return ReadNewDataShareOrThrow(ranks, data_path, word_map, with_raw, corpus, share);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return AbortOutOfMemory(data_path);
}

}  // namespace torvane::mpi
