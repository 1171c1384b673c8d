// Reading one rank's share of the training data. Two passes over the rank's bytes: the first
// counts the tokens of the lines that start in the rank's 1/P of the file, so that the ranks
// agree where the document runs of equal tokens begin; the second reads the documents of the
// rank's run. Every check of the one-process reader is made on the whole file.
#include <mpi.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corpus/text_splitter.h"
#include "corpus/word_map_file.h"
#include "mpi/mpi_run.h"
#include "util/line_reader.h"
#include "util/output.h"
#include "util/text_number.h"
#include "util/warning.h"

namespace torvane::mpi {
namespace {

constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using WordIds = std::unordered_map<std::string, int32_t, StringHash, std::equal_to<>>;

// The lines whose first byte lies in this rank's part of the file.
struct LineCounts {
  int64_t first_line = 0;        // index in the file (0: line 1, the document count)
  std::vector<int64_t> offsets;  // byte offset of each line
  std::vector<int32_t> tokens;   // words on each line
  int32_t claimed_docs = 0;      // line 1's count, rank 0 only
};

bool OpenData(const std::string& path, std::ifstream* in) {
  std::error_code ignored;
  if (!std::filesystem::is_directory(path, ignored)) in->open(path, std::ios::binary);
  return in->is_open();
}

// First pass: the lines that start in bytes [begin, end).
int CountLines(const std::string& path, int64_t begin, int64_t end, bool chief,
               LineCounts* counts) {
  std::ifstream in;
  if (!OpenData(path, &in)) {
    Emit("Cannot open file " + path + " to read!\n");
    return 1;
  }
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
    if (chief && offset == 0) {
      std::string_view head = line;
      SkipByteOrderMark(&head);
      counts->claimed_docs = ParseInt(head);
    }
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

// The checks the one-process reader makes, on the whole file. 0, or 1 on every rank after rank
// 0's message.
int CheckDocuments(const Ranks& ranks, const std::string& path, const LineCounts& counts,
                   int32_t ndocs) {
  const int64_t lines = Sum(static_cast<int64_t>(counts.offsets.size()));
  if (ndocs <= 0) {
    if (ranks.chief()) Emit("No document available!\n");
    return 1;
  }
  if (lines - 1 < ndocs) {
    if (ranks.chief()) {
      Emit("Data file " + path + " ends after " + IntText(lines > 0 ? lines - 1 : 0) + " of " +
           IntText(ndocs) + " documents!\n");
    }
    return 1;
  }
  int64_t first_empty = kNone;
  int64_t extra = 0;
  for (size_t i = 0; i < counts.tokens.size(); ++i) {
    const int64_t line = counts.first_line + static_cast<int64_t>(i);
    if (line == 0) continue;
    if (line <= ndocs && counts.tokens[i] == 0) first_empty = std::min(first_empty, line);
    if (line > ndocs && counts.tokens[i] > 0) ++extra;
  }
  first_empty = Least(first_empty);
  if (first_empty != kNone) {
    if (ranks.chief()) {
      Emit("Data file " + path + ": line " + IntText(first_empty + 1) + " holds no word!\n");
      Emit("Invalid (empty) document!\n");
    }
    return 1;
  }
  extra = Sum(extra);
  if (extra > 0 && ranks.chief()) {
    Warn("data file " + path + " holds " + IntText(ndocs + extra) +
         " document lines, but its first line gives " + IntText(ndocs) + ": only the first " +
         IntText(ndocs) + " are read\n");
  }
  return 0;
}

// Where this rank's run of documents starts in the file and how many it holds: document d goes
// to rank floor(P * (tokens before d) / (all tokens)).
void CutByTokens(const Ranks& ranks, const LineCounts& counts, int32_t ndocs, Share* share,
                 int64_t* offset, int32_t* share_docs) {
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
  *offset = start_of[own];
  *share_docs = static_cast<int32_t>(docs_of[own]);
}

// Second pass: the share's documents under ids numbered by first occurrence within the share,
// and the share's words in that order.
int ReadDocuments(const std::string& path, int64_t offset, int32_t share_docs, Corpus* corpus,
                  std::vector<std::string>* words) {
  std::ifstream in;
  if (!OpenData(path, &in)) {
    Emit("Cannot open file " + path + " to read!\n");
    return 1;
  }
  in.seekg(offset);
  LineReader reader(in);
  WordIds ids;
  std::vector<std::string_view> tokens;
  std::string_view line;
  corpus->docs.reserve(static_cast<size_t>(share_docs));
  for (int32_t m = 0; m < share_docs; ++m) {
    if (!reader.Next(&line)) {
      Emit("Data file " + path + " changed while it was read!\n");
      return 1;
    }
    SplitInto(line, kWordDelimiters, &tokens);
    auto document = std::make_unique<CorpusDocument>(static_cast<int32_t>(tokens.size()));
    for (size_t n = 0; n < tokens.size(); ++n) {
      auto found = ids.find(tokens[n]);
      if (found == ids.end()) {
        found = ids.emplace(std::string(tokens[n]), static_cast<int32_t>(words->size())).first;
        words->emplace_back(tokens[n]);
      }
      document->words[n] = found->second;
    }
    corpus->docs.push_back(std::move(document));
  }
  corpus->ndocs = share_docs;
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
    WordIds numbered;
    auto number = [&numbered](std::string_view word) {
      auto found = numbered.find(word);
      if (found == numbered.end()) {
        found = numbered.emplace(std::string(word), static_cast<int32_t>(numbered.size())).first;
      }
      return found->second;
    };
    for (size_t i = 0; i < words.size(); ++i) (*ids)[i] = number(words[i]);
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
        their_ids[i] = number(std::string_view(their_bytes).substr(at, length));
        at += length;
      }
      SendInts(their_ids.data(), their_ids.size(), from);
    }
    std::vector<WordMapEntry> entries;
    entries.reserve(numbered.size());
    for (const auto& [word, id] : numbered) entries.push_back({word, id});
    std::sort(entries.begin(), entries.end(),
              [](const WordMapEntry& a, const WordMapEntry& b) { return a.word < b.word; });
    status = WriteWordMapEntries(word_map_path, entries);
    *nwords = static_cast<int32_t>(numbered.size());
  }
  MPI_Bcast(nwords, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  return AllSucceeded(status) ? 0 : 1;
}

}  // namespace

int ReadTrainingShare(const Ranks& ranks, const std::string& data_path,
                      const std::string& word_map_path, Corpus* corpus, Share* share) {
  std::error_code error;
  const auto file_size = static_cast<int64_t>(std::filesystem::file_size(data_path, error));
  LineCounts counts;
  int status = 0;
  if (error) {
    if (ranks.chief()) Emit("Cannot open file " + data_path + " to read!\n");
    status = 1;
  } else {
    const int64_t begin = file_size * ranks.rank / ranks.size;
    const int64_t end = file_size * (ranks.rank + 1) / ranks.size;
    status = CountLines(data_path, begin, end, ranks.chief(), &counts);
  }
  if (!AllSucceeded(status)) return 1;
  counts.first_line = ExclusivePrefix(static_cast<int64_t>(counts.offsets.size()));
  int32_t ndocs = counts.claimed_docs;
  MPI_Bcast(&ndocs, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  if (CheckDocuments(ranks, data_path, counts, ndocs) != 0) return 1;

  int64_t offset = 0;
  int32_t share_docs = 0;
  CutByTokens(ranks, counts, ndocs, share, &offset, &share_docs);
  counts = LineCounts();
  std::vector<std::string> words;
  status = share_docs > 0 ? ReadDocuments(data_path, offset, share_docs, corpus, &words) : 0;
  if (!AllSucceeded(status)) return 1;

  std::vector<int32_t> ids;
  int32_t nwords = 0;
  if (NumberWords(ranks, words, word_map_path, &ids, &nwords) != 0) return 1;
  for (auto& document : corpus->docs) {
    for (int32_t& word : document->words) word = ids[static_cast<size_t>(word)];
  }
  corpus->nwords = nwords;
  return 0;
}

}  // namespace torvane::mpi
