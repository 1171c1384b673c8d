// One preparation from start to end: inputs, workers, merge, pruning, output, summary.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "corpus/word_map_file.h"
#include "prep/output.h"
#include "prep/stopwords.h"
#include "prep/summary.h"
#include "prep/worker.h"

namespace torvane::prep {
namespace {

// Zero or less in `wanted` asks for the hardware's count, which the library may report as 0 when
// unknown, hence the floor of 1. More threads than units would idle: 16 wanted for 3 units gives
// 3, and no units still gives 1.
int ThreadCount(int wanted, size_t units) {
  int threads = wanted > 0 ? wanted : static_cast<int>(std::thread::hardware_concurrency());
  threads = std::max(threads, 1);
  return static_cast<int>(
      std::min<size_t>(static_cast<size_t>(threads), std::max<size_t>(units, 1)));
}

// Line breaks in a name would put the names file out of step with the documents.
std::string OneLine(std::string name) {
  for (char& c : name) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return name;
}

bool LoadModelWords(const std::string& path, std::unordered_set<std::string>* words,
                    std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open word map " + path;
    return false;
  }
  WordMap map;
  ReadWordMapFrom(in, &map);
  // Tests bad() alone, since a stream read to its end normally has its end and fail bits set as
  // well.
  if (in.bad()) {
    *error = "cannot read word map " + path;
    return false;
  }
  if (map.empty()) {
    *error = "the word map " + path + " holds no word";
    return false;
  }
  for (const auto& entry : map) words->insert(entry.first);
  return true;
}

}  // namespace

int RunPrep(const PrepOptions& options, std::ostream& out, std::ostream& err) {
  const auto started = std::chrono::steady_clock::now();
  auto fail = [&](const std::string& message) {
    err << "torvane-prep: " << message << "\n";
    return kExitError;
  };

  // Everything that can be refused is checked before any text is read.
  std::string error;
  // This decoder is thrown away; it is made only so that a wrong encoding name ends the run here
  // with a message.
  if (!options.encoding.empty() && Decoder::Create(options.encoding, &error) == nullptr) {
    return fail(error);
  }
  std::unique_ptr<TokenizerPrototype> tokenizer =
      TokenizerPrototype::Create(options.tokens, &error);
  if (tokenizer == nullptr) return fail(error);

  Stopwords stopwords;
  std::unordered_set<std::string> model_words;
  // A model's word map replaces the stop words altogether: with it, neither the built-in lists nor
  // the user's files are loaded.
  const bool from_model = !options.vocab_from.empty();
  if (from_model) {
    if (!LoadModelWords(options.vocab_from, &model_words, &error)) return fail(error);
  } else {
    for (const std::string& code : options.stopword_lists) {
      const char* list = BuiltinStopwordList(code);
      if (list == nullptr) return fail("no built-in stop word list '" + code + "'");
      stopwords.AddList(list);
    }
    for (const std::string& path : options.stopword_files) {
      if (!stopwords.AddFile(path, &error)) return fail(error);
    }
  }
  const bool keep_case = options.tokens.keep_case;
  // Worker threads call this at the same time, each when its vocabulary meets a new word. That
  // works without a lock because both sets are only read from here on. Model words are matched
  // exactly; for stop words a token that kept its case is folded first, so "THE" is looked up as
  // "the".
  LocalVocabulary::Classifier classify = [&](const std::string& word) {
    if (from_model) return model_words.count(word) != 0 ? WordFate::kKept : WordFate::kNotInModel;
    const bool stop = stopwords.Contains(keep_case ? FoldWord(word) : word);
    return stop ? WordFate::kStopword : WordFate::kKept;
  };

  Summary summary;
  std::vector<InputFile> files;
  CollectInputs(options.inputs,
                {options.output, NamesPathFor(options.output), VocabPathFor(options.output)},
                &files, &summary.skipped);
  for (const SkippedInput& skipped : summary.skipped) {
    err << "torvane-prep: skipped " << skipped.name << ": " << skipped.reason << "\n";
  }
  // Nothing found and everything skipped are different troubles for the user, so each has its own
  // message.
  if (files.empty())
    return fail(summary.skipped.empty() ? "no input file found" : "no input could be read");

  std::unique_ptr<Decoder> probe = Decoder::Create(options.encoding, &error);
  const bool cut = options.mode != InputMode::kFiles && probe->CutsAtLineFeed();
  const std::vector<WorkUnit> units =
      PlanUnits(files, cut, std::max<int64_t>(options.piece_bytes, 1));
  // Sized before any thread starts, so the slots never move while workers write to them through
  // pointers.
  std::vector<UnitResult> results(units.size());

  // The workers take units in order from a shared counter; each result has its own slot, so
  // the documents come out in input order whichever thread read them.
  const int threads = ThreadCount(options.threads, units.size());
  std::vector<std::unique_ptr<Worker>> workers;
  for (int w = 0; w < threads; ++w) {
    // The index w ties a worker to its vocabulary: UnitResult::worker later picks the row of
    // `mapping` by it.
    workers.push_back(std::make_unique<Worker>(
        w, options, *tokenizer, Decoder::Create(options.encoding, &error), classify));
  }
  std::atomic<size_t> next_unit{0};
  std::atomic<int64_t> bytes_done{0};
  std::atomic<int> running{threads};
  std::mutex mutex;
  std::condition_variable finished;
  auto work = [&](int w) {
    // fetch_add returns the old value, so no unit is taken twice. With 3 units and 2 threads, 0 to
    // 2 are handed out and the values 3 and 4 end the two loops.
    for (size_t u; (u = next_unit.fetch_add(1)) < units.size();) {
      // An exception leaving a thread's function would end the whole process. Caught here, it
      // costs one unit and the thread goes on to the next.
      try {
        workers[w]->Process(files[units[u].file], units[u], &results[u]);
      } catch (const std::bad_alloc&) {
        results[u].failed = true;
        results[u].error = "not enough memory to read it";
      }
      bytes_done += units[u].end - units[u].begin;
    }
  };
  std::vector<std::thread> pool;
  for (int w = 0; w < threads; ++w) {
    try {
      // w is captured by value because the loop changes it while the thread runs. All else is
      // shared by reference, so the threads must be joined before these locals go away.
      pool.emplace_back([&, w] {
        work(w);
        // The count changes under the waiter's mutex, so the notification cannot fall between its
        // test of `running` and its going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0) finished.notify_all();
      });
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: those that started share the work
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    // `running` began at the planned count, so threads that never started are taken off. With 8
    // planned and 5 started it drops by 3, perhaps straight to 0 if those 5 are done; no
    // notification is needed then, as the wait below tests the count before sleeping.
    running -= threads - static_cast<int>(pool.size());
  }
  // With no thread at all, the first worker does everything on this one, and the wait below
  // returns at once.
  if (pool.empty()) work(0);
  int64_t total_bytes = 0;
  for (const InputFile& file : files) total_bytes += file.size;
  const bool progress = options.show_progress && isatty(STDERR_FILENO) != 0;
  {
    std::unique_lock<std::mutex> lock(mutex);
    // wait_for gives false when 250 ms pass with work still running, which makes each timeout one
    // progress update. Without progress the loop just waits.
    while (!finished.wait_for(lock, std::chrono::milliseconds(250), [&] { return running == 0; })) {
      if (progress) {
        char line[128];
        std::snprintf(line, sizeof line, "\rtorvane-prep: %.1f of %.1f MB read",
                      static_cast<double>(bytes_done) / 1e6,
                      static_cast<double>(total_bytes) / 1e6);
        err << line << std::flush;
      }
    }
  }
  // A count of 0 does not mean the threads have returned, and destroying a joinable std::thread
  // ends the process.
  for (std::thread& thread : pool) thread.join();
  if (progress) err << "\r\033[K" << std::flush;

  // A file with a unit that failed is skipped whole, so no document of it is half there.
  std::vector<bool> file_failed(files.size(), false);
  for (size_t u = 0; u < units.size(); ++u) {
    // The first failed unit in order gives the file's reason; later ones add nothing, so a file is
    // listed once.
    if (results[u].failed && !file_failed[units[u].file]) {
      file_failed[units[u].file] = true;
      summary.skipped.push_back({files[units[u].file].name, results[u].error});
      err << "torvane-prep: skipped " << files[units[u].file].name << ": " << results[u].error
          << "\n";
    }
  }

  std::vector<LocalVocabulary*> locals;
  for (auto& worker : workers) locals.push_back(&worker->vocabulary());
  std::vector<WordCount> words;
  std::vector<std::vector<uint32_t>> mapping;
  // The local lists are emptied by this. From here on a word is known by its merged id,
  // mapping[worker][local id], and the counts still include files that failed.
  MergeVocabularies(locals, &words, &mapping);

  // Merged ids, the line numbers of whole files, and the documents that hold a word.
  std::vector<int64_t> line_base(units.size(), 0);
  int64_t documents_with_words = 0;
  for (size_t u = 0; u < units.size(); ++u) {
    UnitResult& result = results[u];
    const int f = units[u].file;
    if (u + 1 < units.size() && units[u + 1].file == f)
      line_base[u + 1] = line_base[u] + result.lines;
    if (file_failed[f]) {
      // Pieces read before another piece of the file failed were counted: take them back.
      for (DocumentTokens& document : result.documents) {
        // Uncount indexes the merged words, so the ids have to be translated first. It also sorts
        // them, which does no harm as this document is not used again.
        for (uint32_t& id : document.ids) id = mapping[result.worker][id];
        Uncount(&document.ids, &words);
      }
      continue;
    }
    summary.bytes += units[u].end - units[u].begin;
    summary.tokens += result.tokens;
    if (result.invalid > 0) summary.AddInvalid(files[f].name, result.invalid);
    for (const BadRecord& bad : result.bad_records) {
      summary.AddBadRecord(files[f].name + ":" + std::to_string(line_base[u] + bad.line),
                           bad.error);
    }
    for (DocumentTokens& document : result.documents) {
      for (uint32_t& id : document.ids) id = mapping[result.worker][id];
      // Words refused by the classifier never got into `ids`, so a document of stop words alone
      // does not count here.
      if (!document.ids.empty()) ++documents_with_words;
    }
  }
  summary.files_read = 0;
  for (size_t f = 0; f < files.size(); ++f) summary.files_read += file_failed[f] ? 0 : 1;

  PruneOptions prune;
  prune.prune = !from_model;
  prune.min_df = options.min_df;
  prune.max_df = options.max_df;
  prune.max_vocab = options.max_vocab;
  PreparedCorpus corpus;
  corpus.words = &words;
  // Sets the fates that the loop below tests, so it must come first. The share max_df is taken of
  // the documents that hold a word: 0.5 of 200 drops words found in more than 100.
  corpus.vocabulary_order = Prune(prune, documents_with_words, &words);

  for (size_t u = 0; u < units.size(); ++u) {
    const int f = units[u].file;
    if (file_failed[f]) continue;
    for (const DocumentTokens& document : results[u].documents) {
      std::string name;
      if (document.has_name) {
        name = document.name;
      } else if (options.mode == InputMode::kFiles) {
        name = files[f].name;
      } else {
        name = files[f].name + ":" + std::to_string(line_base[u] + document.line);
      }
      ++summary.documents_read;
      // Pruning changes fates and leaves the ids in place, so a document with ids may still have
      // no kept word.
      const bool any = std::any_of(document.ids.begin(), document.ids.end(),
                                   [&](uint32_t id) { return words[id].fate == WordFate::kKept; });
      if (!any) {
        summary.AddDropped(OneLine(name));
        continue;
      }
      for (uint32_t id : document.ids) summary.tokens_kept += words[id].fate == WordFate::kKept;
      // Points into `results`, which must stay unchanged until the corpus is written; pruned ids
      // are still in the list. Documents and names are added in pairs to keep their indexes equal.
      corpus.documents.push_back(&document.ids);
      corpus.names.push_back(OneLine(std::move(name)));
    }
  }
  // Goes by the order rather than by `words`, which still has entries whose every occurrence was
  // taken back.
  for (uint32_t id : corpus.vocabulary_order) summary.CountWord(words[id].fate);

  const bool some_skipped = !summary.skipped.empty() || summary.bad_records > 0;
  if (summary.files_read == 0) return fail("no input could be read");
  if (corpus.documents.empty()) {
    summary.Print(out, "", 0.0);
    if (summary.documents_read == 0) return fail("no document found in the input");
    // With --vocab-from nothing else is pruned, so only the word map can be the cause.
    return fail(options.vocab_from.empty()
                    ? "no document has a word left (a lower --min-df or a higher --max-df may "
                      "help)"
                    : "no document has a word of " + options.vocab_from +
                          " (is it the word map of a model of texts like these?)");
  }
  const std::filesystem::path folder = std::filesystem::path(options.output).parent_path();
  std::error_code made;
  // An empty parent means the current folder. The error code is tested, not the return value,
  // which is false for a folder that already exists.
  if (!folder.empty()) std::filesystem::create_directories(folder, made);
  if (made) return fail("cannot create folder " + folder.string() + ": " + made.message());
  if (!WritePreparedCorpus(options.output, corpus, threads, &error)) return fail(error);

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  summary.Print(out, options.output, seconds);
  // The output is complete for what could be read, but the exit code tells a script that something
  // was left out.
  return some_skipped ? kExitSkipped : kExitOk;
}

}  // namespace torvane::prep
