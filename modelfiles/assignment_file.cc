#include <algorithm>
#include <charconv>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "corpus/text_splitter.h"
#include "corpus/word_map_file.h"
#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"
#include "util/line_reader.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane {
namespace {

// The message texts are the ones users and scripts have always matched on, so they stay.
constexpr std::string_view kTooFewLines =
    "Invalid word-topic assignment file, check the number of docs!\n";
constexpr std::string_view kInvalidLine = "Invalid word-topic assignment line!\n";

// Rows are reserved up to this many at once; a larger count grows as lines arrive, so a
// parameter file that claims far more documents than the assignment file holds costs nothing.
constexpr int32_t kInitialRows = 1 << 16;

// The sizes the rest of the model is built from must be usable before anything is sized or
// indexed with them. Prints one line naming the parameter file and returns false otherwise.
bool CheckSizes(const TopicModel& model, const std::string& params_path) {
  std::string problem;
  if (model.ntopics <= 0) {
    problem = "ntopics=" + IntText(model.ntopics) + ", but a model needs at least one topic";
  } else if (model.ndocs < 0) {
    problem = "ndocs=" + IntText(model.ndocs) + ", a negative number of documents";
  } else if (model.nwords < 0) {
    problem = "nwords=" + IntText(model.nwords) + ", a negative vocabulary size";
  } else {
    return true;
  }
  Emit("The parameter file " + params_path + " gives " + problem + "!\n");
  return false;
}

// Reads the documents of `in` into `corpus` and `rows`, one line each, until `ndocs` are read.
// Returns false after printing the failure's lines.
// `*words_used` is one more than the largest word id read.
bool ReadDocuments(std::istream& in, const std::string& path, const std::string& params_path,
                   const TopicModel& model, Corpus& corpus, std::vector<std::vector<int32_t>>& rows,
                   int32_t* words_used) {
  LineReader reader(in);
  std::string_view line;
  std::vector<std::string_view> entries;
  std::vector<std::string_view> pieces;
  std::vector<int32_t> words;
  std::vector<int32_t> topics;
  for (int32_t i = 0; i < model.ndocs; ++i) {
    if (!reader.Next(&line)) {
      Emit("The parameter file " + params_path + " gives ndocs=" + IntText(model.ndocs) + ", but " +
           path + " holds only " + IntText(i) + " lines\n");
      Emit(kTooFewLines);
      return false;
    }
    SplitInto(line, kWordDelimiters, &entries);
    words.clear();
    topics.clear();
    for (std::string_view entry : entries) {
      // Colons at either end or doubled count as one separator: "3::5" and ":3:5" load.
      SplitInto(entry, kPairDelimiters, &pieces);
      if (pieces.size() != 2) {
        Emit(kInvalidLine);
        return false;
      }
      const int32_t word = ParseInt(pieces[0]);
      const int32_t topic = ParseInt(pieces[1]);
      // The count tables are indexed with these, so an id outside them is a broken file.
      if (word < 0 || word >= model.nwords || topic < 0 || topic >= model.ntopics) {
        const std::string where = "Line " + IntText(i + 1) + " of " + path + " holds ";
        Emit(word < 0 || word >= model.nwords
                 ? where + "word id " + IntText(word) + ", outside the vocabulary of " +
                       IntText(model.nwords) + " words\n"
                 : where + "topic " + IntText(topic) + ", outside the " + IntText(model.ntopics) +
                       " topics\n");
        Emit(kInvalidLine);
        return false;
      }
      words.push_back(word);
      topics.push_back(topic);
      *words_used = std::max(*words_used, word + 1);
    }
    corpus.docs.push_back(std::make_unique<CorpusDocument>(words));
    rows.push_back(topics);
  }
  return true;
}

// The tables are sized by nwords, so the claim must be backed by the data: by the word ids the
// assignments use or by the entries of the word map. Prints one line when it is not.
bool VocabularyBacked(const TopicModel& model, const std::string& dir, const std::string& name,
                      int32_t words_used) {
  if (model.nwords <= words_used) return true;
  const std::string word_map_path = dir + kWordMapFile;
  WordMap word_map;
  std::ifstream in;
  if (OpenForReading(word_map_path, in)) ReadWordMapFrom(in, &word_map);
  const int64_t entries = static_cast<int64_t>(word_map.size());
  if (model.nwords <= entries) return true;
  Emit("The parameter file " + dir + name + kParamsSuffix +
       " gives nwords=" + IntText(model.nwords) + ", but " + dir + name + kAssignSuffix + " uses " +
       IntText(words_used) + " word ids and " + word_map_path + " holds " + IntText(entries) +
       " words!\n");
  return false;
}

void WriteDocuments(std::ostream& out, const Corpus* corpus,
                    const std::vector<std::vector<int32_t>>& rows) {
  if (corpus == nullptr) return;
  ChunkedText text(out);
  const size_t count =
      std::min(static_cast<size_t>(std::max(corpus->ndocs, 0)), corpus->docs.size());
  for (size_t i = 0; i < count; ++i) {
    const CorpusDocument* doc = corpus->docs[i].get();
    if (doc != nullptr && i < rows.size()) {
      const std::vector<int32_t>& topics = rows[i];
      const size_t length = std::min(doc->words.size(), topics.size());
      for (size_t j = 0; j < length; ++j) {
        char* at = text.Room(32);
        at = std::to_chars(at, at + 12, doc->words[j]).ptr;
        *at++ = ':';
        at = std::to_chars(at, at + 12, topics[j]).ptr;
        *at++ = ' ';
        text.Advance(at);
      }
    }
    text.Append("\n");
  }
}

}  // namespace

int LoadModel(const std::string& dir, const std::string& name, TopicModel& model) {
  const std::string path = dir + name + kAssignSuffix;
  std::ifstream in;
  if (!OpenForReading(path, in)) {
    Emit("Cannot open file " + path + " to load model!\n");
    return 1;
  }
  if (!CheckSizes(model, dir + name + kParamsSuffix)) return 1;
  try {
    auto corpus = std::make_unique<Corpus>();
    corpus->nwords = model.nwords;
    std::vector<std::vector<int32_t>> rows;
    const int32_t expected = std::max(model.ndocs, 0);
    rows.reserve(std::min(expected, kInitialRows));
    corpus->docs.reserve(std::min(expected, kInitialRows));
    int32_t words_used = 0;
    const bool ok =
        ReadDocuments(in, path, dir + name + kParamsSuffix, model, *corpus, rows, &words_used) &&
        VocabularyBacked(model, dir, name, words_used);
    // After a failure the corpus holds the documents read so far, and its count says so, so
    // that nothing can index a slot that was never made.
    corpus->ndocs = static_cast<int32_t>(corpus->docs.size());
    model.train_corpus = std::move(corpus);
    model.trained.assignments = std::move(rows);
    return ok ? 0 : 1;
  } catch (const std::bad_alloc&) {
    Emit("Not enough memory to load " + path + "\n");
    return 1;
  }
}

void WriteAssignmentsTo(std::ostream& out, const TopicModel& model) {
  WriteDocuments(out, model.train_corpus.get(), model.trained.assignments);
}

void WriteInferenceAssignmentsTo(std::ostream& out, const TopicModel& model) {
  WriteDocuments(out, model.new_corpus.get(), model.new_docs.assignments);
}

}  // namespace torvane
