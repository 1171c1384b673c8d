/*
 * Turns a prepared corpus into its data, names and vocabulary files. Each file's content is a
 * callback that writes to a stream; WritePreparedCorpus hands the three to one FileGroup and
 * commits them together after all have been added. The data callback formats chunks of documents
 * on several threads into separate strings, then writes these in document order, so the thread
 * count does not change the output.
 */
#include "prep/output.h"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <thread>

#include "prep/prep.h"
#include "util/file_writer.h"

namespace torvane::prep {
namespace {

// Tokens a chunk of the data file holds, about.
constexpr size_t kChunkTokens = size_t{1} << 16;

}  // namespace

// The stem must not be empty: a file named just ".dat" keeps its whole name and gives
// ".dat.names".
std::string NamesPathFor(const std::string& output) {
  const std::string stem = output.size() > 4 && output.compare(output.size() - 4, 4, ".dat") == 0
                               ? output.substr(0, output.size() - 4)
                               : output;
  return stem + ".names";
}

std::string VocabPathFor(const std::string& output) {
  const std::string names = NamesPathFor(output);
  // 6 is the length of ".names": "corpus.dat" gives "corpus.names", then "corpus.vocab.tsv".
  return names.substr(0, names.size() - 6) + ".vocab.tsv";
}

bool WritePreparedCorpus(const std::string& output, const PreparedCorpus& corpus, int threads,
                         std::string* error) {
  const std::vector<WordCount>& words = *corpus.words;
  const ContentWriter data = [&](std::ostream& out) {
    out << corpus.documents.size() << '\n';
    // The lines are put together by `threads` threads a window of chunks at a time, then
    // written in order: the window bounds the memory, the threads the time.
    const size_t documents = corpus.documents.size();
    const size_t window = static_cast<size_t>(std::max(threads, 1)) * 2;
    std::vector<std::pair<size_t, size_t>> chunks;  // [first, last) documents
    std::vector<std::string> texts;
    for (size_t first = 0; first < documents;) {
      chunks.clear();
      while (first < documents && chunks.size() < window) {
        size_t last = first;
        size_t tokens = 0;
        // A chunk holds whole documents and at least one, since `tokens` starts at 0; a document
        // above the limit therefore still moves the loop on.
        while (last < documents && tokens < kChunkTokens)
          tokens += corpus.documents[last++]->size();
        chunks.emplace_back(first, last);
        first = last;
      }
      texts.assign(chunks.size(), std::string());
      std::atomic<size_t> next{0};
      auto format = [&] {
        // The atomic counter gives each chunk index to one thread, so each string has a single
        // writer and needs no lock.
        for (size_t c; (c = next.fetch_add(1)) < chunks.size();) {
          std::string& text = texts[c];
          for (size_t d = chunks[c].first; d < chunks[c].second; ++d) {
            bool first_word = true;
            for (uint32_t id : *corpus.documents[d]) {
              // Skipped before the separator is added, so dropped words leave no double spaces. A
              // document with no kept word still gets its line, which keeps the count line and the
              // names in step.
              if (words[id].fate != WordFate::kKept) continue;
              if (!first_word) text += ' ';
              text += words[id].word;
              first_word = false;
            }
            text += '\n';
          }
        }
      };
      std::vector<std::thread> pool;
      // One less because this thread formats too: 5 chunks and 8 threads make 4 helpers. There is
      // at least one chunk here, so the subtraction cannot wrap.
      const size_t helpers = std::min(chunks.size(), static_cast<size_t>(std::max(threads, 1))) - 1;
      for (size_t t = 0; t < helpers; ++t) pool.emplace_back(format);
      format();
      // The strings may be read once every helper has ended.
      for (std::thread& thread : pool) thread.join();
      for (const std::string& text : texts)
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
  };
  const ContentWriter names = [&](std::ostream& out) {
    for (const std::string& name : corpus.names) out << name << '\n';
  };
  const ContentWriter vocabulary = [&](std::ostream& out) {
    out << "word\toccurrences\tdocuments\tstatus\n";
    for (uint32_t id : corpus.vocabulary_order) {
      const WordCount& word = words[id];
      out << word.word << '\t' << word.occurrences << '\t' << word.documents << '\t'
          << FateName(word.fate) << '\n';
    }
  };
  const std::pair<std::string, const ContentWriter*> files[] = {
      {output, &data}, {NamesPathFor(output), &names}, {VocabPathFor(output), &vocabulary}};

  FileGroup group;
  for (const auto& [path, write] : files) {
    if (!group.Add(path, *write)) {
      *error = "cannot write " + path;
      return false;
    }
  }
  std::string failed;
  if (!group.Commit(&failed)) {
    *error = "cannot write " + failed;
    return false;
  }
  return true;
}

}  // namespace torvane::prep
