// The files of a saved model and of an inference result: for a name N, dir + N + suffix for the
// assignments (".tassign"), the parameters (".others"), theta (".theta"), phi (".phi") and the
// top words (".twords"). Every writer goes through a temporary file, so a failed save never
// destroys the earlier file of the same name; the open-failure message names the target.
#ifndef TORVANE_MODELFILES_MODEL_FILES_H_
#define TORVANE_MODELFILES_MODEL_FILES_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/topic_model.h"
#include "util/file_writer.h"
#include "util/folder_lock.h"

namespace torvane {

inline constexpr char kAssignSuffix[] = ".tassign";
inline constexpr char kParamsSuffix[] = ".others";
inline constexpr char kThetaSuffix[] = ".theta";
inline constexpr char kPhiSuffix[] = ".phi";
inline constexpr char kTopWordsSuffix[] = ".twords";

// ---- Parameter file: six lines alpha=%f, beta=%f, ntopics=%d, ndocs=%d, nwords=%d, liter=%d.

// Applies the entries of the file at `path` to alpha, beta, ntopics, ndocs, nwords and liter.
// 0 when read (also for a file without a usable entry); 1 after printing
// "Cannot open file: <path>\n", model unchanged.
int ReadParamsFile(const std::string& path, TopicModel& model);
void ReadParamsFrom(std::istream& in, TopicModel& model);

// The model's parameters (ndocs, nwords, liter) and an inference result's (new_ndocs,
// new_nwords, new_liter). 0, or 1 after "Cannot open file <path> to save!\n".
void WriteParamsTo(std::ostream& out, const TopicModel& model);
void WriteInferenceParamsTo(std::ostream& out, const TopicModel& model);

// "model-" and the iteration in five zero-filled digits (in full from 100000); "model-final"
// for a negative iteration.
std::string MakeModelName(int32_t iteration);

// ---- Per-topic alpha (".alpha"), saved beside the parameter file when the model has a prior
// per topic (learned, or read with the model it continues): K lines, one value each as "%.17g",
// so the values read back exactly.

inline constexpr char kAlphaSuffix[] = ".alpha";

void WriteAlphaTo(std::ostream& out, const std::vector<double>& alpha);

// Reads the K = `topics` values of the file at `path` into `*alpha`. 0 on success; 1 after one
// line naming the file ("Cannot open file: <path>\n", a line that is not one positive finite
// number, or another number of values than K), `*alpha` unchanged. Blank lines are skipped.
int ReadAlphaFile(const std::string& path, int32_t topics, std::vector<double>* alpha);
int ReadAlphaFrom(std::istream& in, const std::string& path, int32_t topics,
                  std::vector<double>* alpha);

// A saved model's per-topic prior: the file at `path` (dir + name + kAlphaSuffix) read into
// model.topic_alpha with K = model.ntopics, and model.alpha set to their mean, when it exists;
// when it does not (a model saved with one prior for every topic), topic_alpha is emptied and
// the parameter file's alpha holds. 0, or 1 after ReadAlphaFile's message.
int ReadTopicAlphaIfPresent(const std::string& path, TopicModel& model);

// ---- Assignment file: one line per document, "%d:%d " (word id, topic) per token.

// Reads dir + name + ".tassign" into a new train_corpus and the trained assignments, with ndocs
// and nwords as the parameter file gave them. 0 on success; 1 after one message naming the problem
// (file missing, too few lines, a malformed entry, a word id or topic out of range, unusable
// sizes from the parameter file); an entry out of range is reported with its line first, then
// as an invalid line. After a failure while reading lines, train_corpus and `assignments` hold
// the documents read so far, and the corpus's ndocs counts exactly those.
int LoadModel(const std::string& dir, const std::string& name, TopicModel& model);

void WriteAssignmentsTo(std::ostream& out, const TopicModel& model);
void WriteInferenceAssignmentsTo(std::ostream& out, const TopicModel& model);

// ---- Distributions ("%f," per value, one line per row) and top words.

// The rows of a distribution as the writers read them: `rows` rows of `cols` values, row r at
// row(r), asked for in ascending order.
struct RowSource {
  int32_t rows;
  int32_t cols;
  std::function<const double*(int32_t r)> row;
};

// The layout of the theta and phi files: one line per row, every value "%f," (the last one
// too) then "\n", which every reader of these files has been written against.
void WriteRowsTo(std::ostream& out, const RowSource& source);

// The text of word id `id`, or null: its line is left out.
using WordText = std::function<const std::string*(int32_t id)>;

// For every topic (row of `phi`): "Topic <k>th:\n", then "\t<word>   <probability>\n" for
// each of the first `twords` words of its ranking (SortWordProbabilities' order). `twords` is
// first lowered to `vocabulary`, and the lowered value stays for later saves.
void WriteTopWordsOfRowsTo(std::ostream& out, const RowSource& phi, int32_t vocabulary,
                           int32_t& twords, const WordText& word_text);

void WriteThetaTo(std::ostream& out, const TopicModel& model);
void WritePhiTo(std::ostream& out, const TopicModel& model);
void WriteInferenceThetaTo(std::ostream& out, const TopicModel& model);
void WriteInferencePhiTo(std::ostream& out, const TopicModel& model);

// The T = `twords` most probable words of every topic. The writers lower `twords` to the
// vocabulary size when it is larger, for this file and the later ones.
void WriteTopWordsTo(std::ostream& out, const TopicModel& model, int32_t& twords);
void WriteInferenceTopWordsTo(std::ostream& out, const TopicModel& model, int32_t& twords);

struct WordProbability {
  int32_t id;
  double probability;
};

// Sorts positions left..right of `list` by descending probability, in exactly the order of the
// first-element-pivot quicksort with a moving hole that the top-words file has always shown
// (equal probabilities included), at a bounded stack depth.
void SortWordProbabilities(std::vector<WordProbability>& list, int32_t left, int32_t right);

// Ranks positions 0..count-1 of `list` as SortWordProbabilities would, leaving the positions
// at or after `count` in an unspecified order. Cheap when count is much smaller than the list.
void RankTopWordProbabilities(std::vector<WordProbability>& list, int32_t count);

// ---- Saving: all files of one name, committed together once every one was written.

// Writes dir + name + each suffix, the top words only when `twords` is above 0 (lowered as the
// top-words writers lower it). 0 when every file was written; 1 after the failing file's
// message, with no file of the name replaced.
int SaveModel(const std::string& dir, const std::string& name, int32_t& twords,
              const TopicModel& model);
int SaveInferenceModel(const std::string& dir, const std::string& name, int32_t& twords,
                       const TopicModel& model);

// The same saves of a model whose documents are not all held by the caller (an MPI job gathers
// them one share at a time): the two files of one row per document come from the caller's
// writers, the others from `model` (which gives their ndocs or new_ndocs), and the commit is
// the same.
struct DocumentFileWriters {
  ContentWriter assignments;  // the whole assignment file
  ContentWriter theta;        // the whole theta file
};
int SaveModelWith(const std::string& dir, const std::string& name, int32_t& twords,
                  const TopicModel& model, const DocumentFileWriters& documents);
int SaveInferenceModelWith(const std::string& dir, const std::string& name, int32_t& twords,
                           const TopicModel& model, const DocumentFileWriters& documents);

// ---- The folder of a run: which runs may work in it at once.

// Holds the model folder `dir` for reading in `*lock`: every commit a dead run left half done is
// finished first, and no save changes a file there until the lock is released. 0, or 1 after
// one line when that cannot be done.
int LockModelForReading(const std::string& dir, FolderLock* lock);

// Claim the files a run writes, for the whole run, in `*lock`: every estimation of a folder
// writes its word map and models, an inference its result under the data file's name. 1,
// writing nothing, after one line when another live run holds the same claim, or when the
// inference result would replace a file of the model `model_name` it reads or its word map.
int ClaimEstimationOutputs(const std::string& dir, FolderLock* lock);
int ClaimInferenceOutputs(const std::string& dir, const std::string& dfile,
                          const std::string& model_name, FolderLock* lock);

}  // namespace torvane

#endif  // TORVANE_MODELFILES_MODEL_FILES_H_
