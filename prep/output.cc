#include "prep/output.h"

#include <ostream>

#include "prep/prep.h"
#include "util/file_writer.h"

namespace torvane::prep {

std::string NamesPathFor(const std::string& output) {
  const std::string stem = output.size() > 4 && output.compare(output.size() - 4, 4, ".dat") == 0
                               ? output.substr(0, output.size() - 4)
                               : output;
  return stem + ".names";
}

std::string VocabPathFor(const std::string& output) {
  const std::string names = NamesPathFor(output);
  return names.substr(0, names.size() - 6) + ".vocab.tsv";
}

bool WritePreparedCorpus(const std::string& output, const PreparedCorpus& corpus,
                         std::string* error) {
  const std::vector<WordCount>& words = *corpus.words;
  const ContentWriter data = [&](std::ostream& out) {
    out << corpus.documents.size() << '\n';
    std::string line;
    for (const std::vector<uint32_t>* document : corpus.documents) {
      line.clear();
      for (uint32_t id : *document) {
        if (words[id].fate != WordFate::kKept) continue;
        if (!line.empty()) line += ' ';
        line += words[id].word;
      }
      line += '\n';
      out << line;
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
