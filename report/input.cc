// Loading goes through the engine's own readers, so a damaged file gets the same checks and the
// same messages as in -estc and -inf.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

#include "corpus/readers.h"
#include "engine/topic_model.h"
#include "modelfiles/model_files.h"
#include "report/report.h"
#include "util/file_writer.h"
#include "util/folder_lock.h"
#include "util/memory.h"
#include "util/output.h"

namespace torvane::report {
namespace {

bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// FILE.dat gives FILE.names, as torvane-prep writes them; any other name (".dat" alone too)
// gets ".names" appended.
std::string NamesBeside(const std::string& data_path) {
  std::string_view stem = data_path;
  if (stem.size() > 4 && stem.ends_with(".dat")) stem.remove_suffix(4);
  return std::string(stem) + ".names";
}

bool LoadModelFiles(const ReportOptions& options, ReportInput* input, std::ostream& err) {
  TopicModel model;
  const std::string& dir = options.dir;
  const std::string& name = options.model;
  // As the engine reads a model: what a killed save left half done is finished first, and no
  // save of another run changes the files while they are read.
  FolderLock lock;
  if (LockModelForReading(dir, &lock) != 0) return false;
  const std::string params_path = dir + name + kParamsSuffix;
  if (ReadParamsFile(params_path, model) != 0) return false;
  // Theta and phi divide by sums that hold the priors; a prior read as 0 (a damaged entry) or
  // below would give infinities where the report shows numbers.
  if (!(model.alpha > 0 && std::isfinite(model.alpha) && model.beta > 0 &&
        std::isfinite(model.beta))) {
    err << "torvane-report: the parameter file " << params_path << " gives alpha=" << model.alpha
        << " and beta=" << model.beta << ", but both priors must be positive\n";
    return false;
  }
  IdMap id_map;
  // A model without its word map still reports, with word ids in place of words.
  const std::string word_map_path = dir + kWordMapFile;
  if (ReadIdMap(word_map_path, &id_map) != 0) {
    err << "torvane-report: words are shown by id\n";
  } else if (id_map.empty()) {
    // A count line alone (or only lines the reader skips): as good as no word map.
    err << "torvane-report: the word map " << word_map_path
        << " holds no word: words are shown by id\n";
  }
  // An inference result's parameter file counts only the new data's vocabulary, while its
  // assignments hold ids of the trained word map: the larger of the two bounds the ids.
  if (model.nwords >= 0 && id_map.size() > static_cast<size_t>(model.nwords)) {
    model.nwords = static_cast<int32_t>(std::min<size_t>(id_map.size(), INT32_MAX));
  }
  if (LoadModel(dir, name, model) != 0) {
    err << "torvane-report: cannot read the assignment file of " << dir << name << "\n";
    return false;
  }
  // Per-topic alpha, read as -estc and -inf read it (the mean becomes the model's alpha).
  if (ReadTopicAlphaIfPresent(dir + name + kAlphaSuffix, model) != 0) return false;
  uint64_t bytes = 0;
  AddBytes(&bytes, static_cast<uint64_t>(model.nwords), sizeof(std::string) + 24);
  AddBytes(&bytes, static_cast<uint64_t>(model.ntopics), 256);
  if (!CheckMemoryFor("the report's word and topic tables", bytes)) return false;

  input->dir = dir;
  input->name = name;
  input->ntopics = model.ntopics;
  input->nwords = model.nwords;
  input->liter = model.liter;
  input->alpha = model.alpha;
  input->beta = model.beta;
  input->words.assign(static_cast<size_t>(model.nwords), std::string());
  for (auto& [id, word] : id_map) {
    if (id >= 0 && id < model.nwords) input->words[static_cast<size_t>(id)] = std::move(word);
  }
  const size_t docs = model.train_corpus->docs.size();
  input->doc_words.resize(docs);
  input->doc_topics = std::move(model.trained.assignments);
  input->doc_topics.resize(docs);
  for (size_t m = 0; m < docs; ++m) {
    input->doc_words[m] = std::move(model.train_corpus->docs[m]->words);
  }

  input->alpha_from_file = !model.topic_alpha.empty();
  if (input->alpha_from_file) {
    input->topic_alpha = std::move(model.topic_alpha);
  } else {
    input->topic_alpha.assign(static_cast<size_t>(model.ntopics), model.alpha);
  }
  return true;
}

bool LoadDataFile(const std::string& path, const std::string& word_map_path, ReportInput* input) {
  Corpus corpus;
  if (ReadNewData(&corpus, path, word_map_path) != 0) return false;
  input->reference_docs.resize(corpus.docs.size());
  for (size_t m = 0; m < corpus.docs.size(); ++m) {
    if (corpus.docs[m]) input->reference_docs[m] = std::move(corpus.docs[m]->words);
  }
  input->data_path = path;
  return true;
}

}  // namespace

bool LoadReportInput(const ReportOptions& options, ReportInput* input, std::ostream& err) {
  // The engine's loaders print their messages; here they go where the report's own go.
  const MessageSink to_err = [&err](std::string_view text) { err << text; };
  ScopedMessageSink messages(to_err);
  try {
    if (!LoadModelFiles(options, input, err)) return false;
    if (!options.data.empty()) {
      if (!LoadDataFile(options.data, input->dir + "wordmap.txt", input)) {
        err << "torvane-report: cannot read the data file " << options.data << "\n";
        return false;
      }
    }
    std::string names_path = options.names;
    if (names_path.empty() && !options.data.empty() && IsFile(NamesBeside(options.data))) {
      names_path = NamesBeside(options.data);
    }
    if (!names_path.empty()) {
      std::ifstream in(names_path, std::ios::binary);
      if (!in || !IsFile(names_path)) {
        err << "torvane-report: cannot open the names file " << names_path << "\n";
        return false;
      }
      ReadNames(in, &input->names);
      if (input->names.size() != input->doc_words.size()) {
        err << "torvane-report: the names file " << names_path << " holds " << input->names.size()
            << " names for the " << input->doc_words.size() << " documents of " << input->dir
            << input->name << "\n";
        // Names found beside a data file of other documents (held-out data for coherence)
        // belong to those documents: the model's are then shown by number.
        if (!options.names.empty()) return false;
        err << "torvane-report: documents are shown by number\n";
        input->names.clear();
      } else {
        input->names_path = names_path;
      }
    }
    if (!options.log.empty()) {
      std::ifstream in(options.log, std::ios::binary);
      if (!in || !IsFile(options.log)) {
        err << "torvane-report: cannot open the log " << options.log << "\n";
        return false;
      }
      ReadLikelihoodLines(in, &input->likelihood);
      input->log_path = options.log;
      if (input->likelihood.empty()) {
        err << "torvane-report: no log-likelihood lines in " << options.log
            << " (a run with -llstep prints them)\n";
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    err << "torvane-report: not enough memory to read the model\n";
    return false;
  }
}

}  // namespace torvane::report
