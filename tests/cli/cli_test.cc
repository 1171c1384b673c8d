// End-to-end runs of the built torvane-cli on small corpora in scratch directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/text_number.h"

namespace torvane {
namespace {

using testing::FileExists;
using testing::IsLockFile;
using testing::ReadFile;
using testing::RunCli;
using testing::ScratchDir;
using testing::WriteFile;
using Files = std::map<std::string, std::string>;  // file name -> content
using Args = std::vector<std::string>;

// Two topics that share no word; ids by first occurrence: apple 0, banana 1, cherry 2, river 3,
// stone 4, mountain 5.
const char kTraining[] =
    "8\n"
    "apple banana cherry apple banana\n"
    "banana cherry apple cherry\n"
    "apple apple banana cherry banana\n"
    "cherry banana apple\n"
    "river stone mountain river\n"
    "stone mountain river stone\n"
    "mountain river stone mountain stone\n"
    "river mountain stone\n";
// The lines are sorted by word, not by id, which is why mountain 5 stands before river 3. The
// first line is the number of words.
const char kWordMap[] = "6\napple 0\nbanana 1\ncherry 2\nmountain 5\nriver 3\nstone 4\n";
// Must agree with the count on the first line of kTraining, as it is the ndocs value expected in
// the parameter files.
const int kTrainingDocs = 8;

// Unknown words, a document of unknown words only, an empty document; known words apple,
// banana, river, stone get the local ids 0 to 3.
const char kNewData[] = "4\napple pear banana apple\nzzz qqq\n\nriver stone kiwi\n";

// Reads a directory into a map so that two states can be compared whole, names and contents at
// once. Lock files are left out because they are not part of a run's results.
Files Snapshot(const std::string& dir) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (IsLockFile(entry.path().filename().string())) continue;
    files[entry.path().filename().string()] = ReadFile(entry.path().string());
  }
  return files;
}

// The names come out in ascending order, as the map keeps them, so a list compared with this one
// has to be sorted too.
std::vector<std::string> Names(const Files& files) {
  std::vector<std::string> names;
  for (const auto& [name, content] : files) names.push_back(name);
  return names;
}

// A final newline adds no extra line, but an empty line in the middle is kept as an empty string.
// ParseAssignments relies on that to keep a document without tokens in its place.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// (word id, topic) per token of every document line of an assignment file.
using Assignments = std::vector<std::vector<std::pair<int, int>>>;
// "0:1 3:0 " becomes the pairs (0, 1) and (3, 0); reading by whitespace drops the trailing blank.
// An empty line still adds an empty document, so indexes match the document order. A part that
// does not start with a number makes std::stoi throw.
Assignments ParseAssignments(const std::string& text) {
  Assignments docs;
  for (const std::string& line : SplitLines(text)) {
    auto& doc = docs.emplace_back();
    std::istringstream in(line);
    for (std::string entry; in >> entry;) {
      size_t colon = entry.find(':');
      doc.emplace_back(std::stoi(entry.substr(0, colon)), std::stoi(entry.substr(colon + 1)));
    }
  }
  return docs;
}

// The comma follows every value, the last one included: 0.5 and 0.5 give "0.500000,0.500000," and
// a newline.
std::string Row(const std::vector<double>& values) {
  std::string line;
  for (double v : values) line += Fixed6(v) + ",";
  return line + "\n";
}

// Theta and phi as the saved assignments imply them, in the files' exact format.
void ExpectDistributionsMatchAssignments(const std::string& dir, const std::string& name,
                                         int topics, int words, double alpha, double beta) {
  SCOPED_TRACE(name);
  Assignments docs = ParseAssignments(ReadFile(dir + name + ".tassign"));
  // The word and topic counts run over all documents and are needed for phi, whereas the topic
  // counts of a single document start again from zero for each line of theta.
  std::vector<std::vector<int>> word_topic(words, std::vector<int>(topics));
  std::vector<int> topic_total(topics);
  std::string theta;
  for (const auto& doc : docs) {
    std::vector<int> doc_topic(topics);
    for (auto [w, t] : doc) {
      // The ids come from a file and index the count tables below, so they are checked first. A
      // failure leaves only this helper; the calling test goes on.
      ASSERT_TRUE(w >= 0 && w < words && t >= 0 && t < topics) << w << ":" << t;
      ++doc_topic[t], ++word_topic[w][t], ++topic_total[t];
    }
    std::vector<double> row;
    for (int k = 0; k < topics; ++k) {
      // With 2 topics and alpha 25, a document of 5 tokens, 3 of them in topic 0, gives (3 + 25) /
      // (2 * 25 + 5) = 28 / 55, written as 0.509091. A document without tokens gives 25 / 50 for
      // either topic.
      row.push_back((doc_topic[k] + alpha) / (topics * alpha + static_cast<int>(doc.size())));
    }
    theta += Row(row);
  }
  std::string phi;
  for (int k = 0; k < topics; ++k) {
    std::vector<double> row;
    for (int w = 0; w < words; ++w) {
      // With 6 words and beta 0.1, a word seen 6 times in a topic of 17 tokens gives 6.1 / 17.6,
      // written as 0.346591. A word never seen there still gets 0.1 / 17.6, so no entry is zero.
      row.push_back((word_topic[w][k] + beta) / (words * beta + topic_total[k]));
    }
    phi += Row(row);
  }
  // The comparison is between texts, so rounding to six decimals, separators and line ends must
  // all agree.
  EXPECT_EQ(ReadFile(dir + name + ".theta"), theta);
  EXPECT_EQ(ReadFile(dir + name + ".phi"), phi);
}

// The order of the lines is part of the expected format. The last value is the iteration the model
// had reached when it was saved, which a continuation counts on from.
std::string Params(double alpha, double beta, int topics, int docs, int words, int liter) {
  return "alpha=" + Fixed6(alpha) + "\nbeta=" + Fixed6(beta) + "\nntopics=" + IntText(topics) +
         "\nndocs=" + IntText(docs) + "\nnwords=" + IntText(words) + "\nliter=" + IntText(liter) +
         "\n";
}

// Both ends are included and the interval applies to the iteration number itself, not to the count
// of steps in this run. From 7 to 9 with interval 2 it announces 3 iterations and one save, after
// iteration 8. The check for a positive interval keeps the remainder from dividing by zero.
std::string EstimationOutput(int first, int last, int savestep) {
  std::string out = "Sampling " + IntText(last - first + 1) + " iterations!\n";
  for (int i = first; i <= last; ++i) {
    out += "Iteration " + IntText(i) + " ...\n";
    if (savestep > 0 && i % savestep == 0) {
      out += "Saving the model at iteration " + IntText(i) + " ...\n";
    }
  }
  return out + "Gibbs sampling completed!\nSaving the final model!\n";
}

// Estimates 2 topics on kTraining in `dir`: 6 iterations, saved every 2, 3 top words.
void Train(const ScratchDir& dir, const std::string& seed = "7") {
  // The assertions here return from this helper only. A caller carries on after a failed training,
  // so the first failure reported is the one to look at.
  ASSERT_TRUE(WriteFile(dir.File("trn.dat"), kTraining));
  std::string out;
  ASSERT_EQ(RunCli({"-est", "-dir", dir.path(), "-dfile", "trn.dat", "-ntopics", "2", "-niters",
                    "6", "-savestep", "2", "-twords", "3", "-seed", seed},
                   &out),
            0)
      << out;
}

TEST(CliTest, HelpAndExitCodes) {
  for (const char* flag : {"-h", "--help"}) {
    std::string out;
    EXPECT_EQ(RunCli({flag}, &out), 0);
    // Searching backwards from position 0 can only match at the start, so this tests that the text
    // begins with the usage line.
    EXPECT_EQ(out.rfind("Usage: torvane-cli", 0), 0u) << out;
    for (const char* word : {"-est", "-estc", "-inf", "-seed", "-withrawdata", "Example"}) {
      EXPECT_NE(out.find(word), std::string::npos) << word;
    }
  }
  std::string out;
  EXPECT_EQ(RunCli({}, &out), 1);
  EXPECT_EQ(out, "Please specify the task you would like to perform (-est/-estc/-inf)!\n");
  // Help only as the first argument; elsewhere it is an unknown entry.
  EXPECT_EQ(RunCli({"-est", "-h"}, &out), 1);
  EXPECT_EQ(out, "Please specify the input data file for model estimation!\n");
}

TEST(CliTest, ParserFailuresPrintOneMessageAndWriteNothing) {
  ScratchDir dir;
  // The path is used as a plain prefix for file names throughout these tests, so it has to end in
  // a separator.
  const std::string d = dir.path();
  // In the first case "-est" is taken as the value of "-dir", which leaves no task. The cases with
  // a model named "none" fail while its parameter file is being read, before any loading starts,
  // so a single line is printed. "12x" shows that a seed must be a number to its last character.
  const std::pair<Args, std::string> cases[] = {
      {{"-dir", "-est", "-dfile", "trn.dat"},
       "Please specify the task you would like to perform (-est/-estc/-inf)!\n"},
      {{"-est", "-dir", d}, "Please specify the input data file for model estimation!\n"},
      {{"-estc", "-model", "m"}, "Please specify model directory!\n"},
      {{"-estc", "-dir", d},
       "Please specify model name upon that you want to continue estimating!\n"},
      {{"-estc", "-dir", d, "-model", "none"}, "Cannot open file: " + d + "none.others\n"},
      {{"-inf", "-model", "m", "-dfile", "n.dat"}, "Please specify model directory please!\n"},
      {{"-inf", "-dir", d, "-dfile", "n.dat"}, "Please specify model name for inference!\n"},
      {{"-inf", "-dir", d, "-model", "m"}, "Please specify the new data file for inference!\n"},
      {{"-inf", "-dir", d, "-model", "none", "-dfile", "n.dat"},
       "Cannot open file: " + d + "none.others\n"},
      {{"-est", "-dir", d, "-dfile", "trn.dat", "-seed", "12x"},
       "Invalid seed \"12x\": give a whole number from 0 to 4294967295!\n"},
  };
  for (const auto& [args, message] : cases) {
    std::string out;
    EXPECT_EQ(RunCli(args, &out), 1) << message;
    EXPECT_EQ(out, message);
  }
  // Refused command lines must leave the directory untouched, even those that named it correctly.
  EXPECT_TRUE(Snapshot(d).empty());
}

TEST(CliTest, EstimationSavesOnScheduleInExactFormats) {
  ScratchDir dir;
  const std::string d = dir.path();
  ASSERT_TRUE(WriteFile(dir.File("trn.dat"), kTraining));
  std::string out;
  ASSERT_EQ(RunCli({"-est", "-dir", d, "-dfile", "trn.dat", "-ntopics", "2", "-niters", "6",
                    "-savestep", "2", "-twords", "3", "-seed", "7"},
                   &out),
            0);
  EXPECT_EQ(out, EstimationOutput(1, 6, 2));

  Files files = Snapshot(d);
  // Two plain files and five for each of the four models make 22 names, and the exact comparison
  // also catches files that should not be there.
  std::vector<std::string> expected = {"trn.dat", "wordmap.txt"};
  for (const char* name : {"model-00002", "model-00004", "model-00006", "model-final"}) {
    for (const char* suffix : {".others", ".phi", ".tassign", ".theta", ".twords"}) {
      expected.push_back(std::string(name) + suffix);
    }
  }
  // The list was built model by model, while the names from the map are in ascending order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(files), expected);

  EXPECT_EQ(files["wordmap.txt"], kWordMap);
  // alpha = 50 / 2 topics.
  EXPECT_EQ(files["model-00002.others"], Params(25, 0.1, 2, kTrainingDocs, 6, 2));
  // Six iterations were run, so the final model records 6, where the first intermediate one
  // records 2.
  EXPECT_EQ(files["model-final.others"], Params(25, 0.1, 2, kTrainingDocs, 6, 6));

  // Every token, in corpus order, with its word's id, each entry followed by one blank.
  const std::vector<std::vector<int>> ids = {{0, 1, 2, 0, 1}, {1, 2, 0, 2}, {0, 0, 1, 2, 1},
                                             {2, 1, 0},       {3, 4, 5, 3}, {4, 5, 3, 4},
                                             {5, 3, 4, 5, 4}, {3, 5, 4}};
  // Only the word ids are fixed by the corpus. The topics depend on the sampler, so they are
  // checked through the theta and phi they imply.
  Assignments saved = ParseAssignments(files["model-final.tassign"]);
  ASSERT_EQ(saved.size(), ids.size());
  for (size_t m = 0; m < ids.size(); ++m) {
    ASSERT_EQ(saved[m].size(), ids[m].size()) << m;
    for (size_t n = 0; n < ids[m].size(); ++n) EXPECT_EQ(saved[m][n].first, ids[m][n]);
  }
  for (const std::string& line : SplitLines(files["model-final.tassign"])) {
    EXPECT_EQ(line.back(), ' ') << line;
  }
  // Each model is checked against its own assignment file, which shows that an intermediate save
  // writes counts and distributions from the same moment.
  for (const char* name : {"model-00002", "model-final"}) {
    ExpectDistributionsMatchAssignments(d, name, 2, 6, 25, 0.1);
  }

  // Top words: each topic's three most probable words with their phi values, highest first.
  const char* words[] = {"apple", "banana", "cherry", "river", "stone", "mountain"};
  std::vector<std::string> phi = SplitLines(files["model-final.phi"]);
  std::vector<std::string> top = SplitLines(files["model-final.twords"]);
  // Each of the two topics takes a heading and three words, so topic k starts at line k * 4.
  ASSERT_EQ(top.size(), 8u) << files["model-final.twords"];
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(top[k * 4], "Topic " + IntText(k) + "th:");
    std::vector<std::string> values;
    std::stringstream row(phi[k]);
    // The comma at the end of the row yields no extra empty field, so the six values line up with
    // the word ids 0 to 5.
    for (std::string v; std::getline(row, v, ',');) values.push_back(v);
    // Higher than any probability, so the first word of a topic always passes the order check.
    double previous = 2;
    for (int j = 1; j <= 3; ++j) {
      const std::string& line = top[k * 4 + j];
      // A line is a tab, the word, three blanks and the value. For a tab and "apple   0.346591"
      // the gap is at 6, the word is the 5 characters from 1, and the value starts at 9.
      size_t gap = line.find("   ");
      ASSERT_TRUE(line[0] == '\t' && gap != std::string::npos) << line;
      std::string word = line.substr(1, gap - 1);
      std::string value = line.substr(gap + 3);
      int id = static_cast<int>(std::find(std::begin(words), std::end(words), word) - words);
      // A word that is not in the list gives the index 6, one past the end, and must be stopped
      // before it is used to read the values.
      ASSERT_LT(id, 6) << line;
      EXPECT_EQ(value, values[id]) << line;
      // Equal values are allowed, since two words can have the same count in a topic.
      EXPECT_LE(ParseDouble(value), previous) << line;
      previous = ParseDouble(value);
    }
  }
  // The last iteration is a multiple of the save interval: saved twice, the same state.
  for (const char* suffix : {".tassign", ".theta", ".phi", ".twords", ".others"}) {
    // Looking up a missing file in the map gives an empty text, and two missing files would count
    // as equal. The check of the names above is what rules that out.
    EXPECT_EQ(files[std::string("model-00006") + suffix],
              files[std::string("model-final") + suffix])
        << suffix;
  }
}

// Covers an interval that saves at every iteration, one that is never reached, and one that does
// not divide the number of iterations. In the last, 4 iterations with interval 3 save at 3, while
// the final model still records 4.
TEST(CliTest, SaveIntervalsAndIterationCounts) {
  struct Case {
    Args options;
    std::vector<std::string> saved;  // models besides model-final
    int liter;
  } cases[] = {
      {{"-niters", "3", "-savestep", "1"}, {"model-00001", "model-00002", "model-00003"}, 3},
      {{"-niters", "2"}, {}, 2},  // the default interval of 200 is never reached
      {{"-niters", "4", "-savestep", "3"}, {"model-00003"}, 4},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.File("trn.dat"), kTraining));
    Args args = {"-est", "-dir", dir.path(), "-dfile", "trn.dat", "-ntopics", "3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string out;
    ASSERT_EQ(RunCli(args, &out), 0) << out;
    Files files = Snapshot(dir.path());
    std::vector<std::string> expected = c.saved;
    // "model-final" sorts after the numbered models because digits come before letters, so the
    // list stays in the map's order without sorting.
    expected.push_back("model-final");
    std::vector<std::string> saved;
    for (const auto& [name, content] : files) {
      // Every saved model has one ".others" file, so these stand for the models. Cutting its 7
      // characters turns "model-00001.others" into "model-00001".
      if (name.ends_with(".others")) saved.push_back(name.substr(0, name.size() - 7));
    }
    EXPECT_EQ(saved, expected) << out;
    // The default alpha is 50 divided by the number of topics, here 16.666667, so the division
    // must not be done in integers.
    EXPECT_EQ(files["model-final.others"], Params(50.0 / 3, 0.1, 3, kTrainingDocs, 6, c.liter));
    EXPECT_FALSE(files.count("model-final.twords"));  // no top words asked for
  }
}

TEST(CliTest, DataFilePathGivesTheDirectory) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("sub"));
  ASSERT_TRUE(WriteFile(dir.File("sub/trn.dat"), kTraining));
  std::string out;
  // A data file given with a path overrides "-dir": "sub/trn.dat" is split into the directory
  // "sub/" and the name "trn.dat". The paths are relative to the scratch directory handed to
  // RunCli.
  ASSERT_EQ(
      RunCli({"-est", "-dir", "ignored", "-dfile", "sub/trn.dat", "-ntopics", "2", "-niters", "1"},
             &out, dir.path()),
      0);
  // The split is announced before sampling starts. One iteration does not reach the default
  // interval of 200, so no intermediate save is announced.
  EXPECT_EQ(out, "dir = sub/\ndfile = trn.dat\n" + EstimationOutput(1, 1, 200));
  EXPECT_EQ(ReadFile(dir.File("sub/wordmap.txt")), kWordMap);
  EXPECT_TRUE(FileExists(dir.File("sub/model-final.tassign")));
  EXPECT_FALSE(FileExists(dir.File("ignored")));
}

TEST(CliTest, ContinuationNumbersOnFromTheSavedIteration) {
  ScratchDir dir;
  Train(dir);
  const std::string d = dir.path();
  std::string out;
  // The command line's priors and topics give way to the saved model's.
  ASSERT_EQ(RunCli({"-estc", "-dir", d, "-model", "model-final", "-niters", "3", "-savestep", "2",
                    "-ntopics", "9", "-alpha", "1", "-seed", "1"},
                   &out),
            0);
  // The saved model stopped at 6, so three more iterations are numbered 7 to 9. Only 8 is a
  // multiple of the interval.
  EXPECT_EQ(out, EstimationOutput(7, 9, 2));
  EXPECT_EQ(ReadFile(d + "model-00008.others"), Params(25, 0.1, 2, kTrainingDocs, 6, 8));
  EXPECT_EQ(ReadFile(d + "model-final.others"), Params(25, 0.1, 2, kTrainingDocs, 6, 9));
  EXPECT_FALSE(FileExists(d + "model-00010.others"));
  // Had the 9 topics or the alpha of 1 from the command line been used, the recomputed values
  // would not match.
  ExpectDistributionsMatchAssignments(d, "model-final", 2, 6, 25, 0.1);
  // The earlier models stay as they were.
  EXPECT_EQ(ReadFile(d + "model-00006.others"), Params(25, 0.1, 2, kTrainingDocs, 6, 6));
}

TEST(CliTest, InferenceLeavesTheModelAloneAndHandlesUnknownWords) {
  ScratchDir dir;
  Train(dir);
  const std::string d = dir.path();
  ASSERT_TRUE(WriteFile(d + "new.dat", kNewData));
  // Taken after the new data file is written, so the five output files are the only difference
  // expected later.
  Files before = Snapshot(d);

  std::string out;
  ASSERT_EQ(RunCli({"-inf", "-dir", d, "-model", "model-final", "-dfile", "new.dat", "-twords", "9",
                    "-seed", "3"},
                   &out),
            0);
  // No "-niters" is given, so inference runs its own default of 20 iterations, whatever number the
  // model was trained with.
  std::string expected_out = "Sampling 20 iterations for inference!\n";
  for (int i = 1; i <= 20; ++i) expected_out += "Iteration " + IntText(i) + " ...\n";
  expected_out += "Gibbs sampling for inference completed!\nSaving the inference outputs!\n";
  EXPECT_EQ(out, expected_out);

  Files after = Snapshot(d);
  for (const auto& [name, content] : before) EXPECT_EQ(after[name], content) << name;
  for (const char* suffix : {".others", ".phi", ".tassign", ".theta", ".twords"}) {
    EXPECT_TRUE(after.count(std::string("new.dat") + suffix)) << suffix;
  }
  EXPECT_EQ(after.size(), before.size() + 5);

  // Counts the new data, not the training corpus: 4 documents, of which one is empty and one has
  // unknown words only, and the 4 distinct known words.
  EXPECT_EQ(after["new.dat.others"], Params(25, 0.1, 2, 4, 4, 20));
  // Trained word-map ids in the assignment file; unknown words leave no trace.
  Assignments docs = ParseAssignments(after["new.dat.tassign"]);
  ASSERT_EQ(docs.size(), 4u);
  // The last document reads river, stone, kiwi. Its known words appear as 3 and 4, their ids in
  // the trained map, and not as the local ids 2 and 3.
  std::vector<std::vector<int>> ids = {{0, 1, 0}, {}, {}, {3, 4}};
  for (size_t m = 0; m < 4; ++m) {
    ASSERT_EQ(docs[m].size(), ids[m].size()) << m;
    for (size_t n = 0; n < ids[m].size(); ++n) EXPECT_EQ(docs[m][n].first, ids[m][n]);
  }
  std::vector<std::string> theta = SplitLines(after["new.dat.theta"]);
  ASSERT_EQ(theta.size(), 4u);
  EXPECT_EQ(theta[1], "0.500000,0.500000,");  // an empty document: 1/K for each topic
  EXPECT_EQ(theta[2], "0.500000,0.500000,");
  // phi over the four known words in local-id order; top words lowered to those four.
  std::vector<std::string> phi = SplitLines(after["new.dat.phi"]);
  ASSERT_EQ(phi.size(), 2u);
  // Every value is followed by a comma, so four commas mean four columns, one for each known word
  // of the new data instead of the six trained ones.
  for (const std::string& row : phi) EXPECT_EQ(std::count(row.begin(), row.end(), ','), 4);
  std::vector<std::string> top = SplitLines(after["new.dat.twords"]);
  // Nine top words were asked for but only four words exist, so each of the two topics takes a
  // heading and four lines.
  ASSERT_EQ(top.size(), 10u) << after["new.dat.twords"];
  for (const std::string& line : top) {
    if (line[0] != '\t') continue;
    std::string word = line.substr(1, line.find("   ") - 1);
    EXPECT_TRUE(word == "apple" || word == "banana" || word == "river" || word == "stone") << line;
  }

  // With raw data the last token of each line is kept out of the lookup.
  ASSERT_TRUE(WriteFile(d + "raw.dat", "2\napple banana river\nstone apple\n"));
  ASSERT_EQ(RunCli({"-inf", "-dir", d, "-model", "model-final", "-dfile", "raw.dat", "-niters", "2",
                    "-withrawdata"},
                   &out),
            0)
      << out;
  // Without their last tokens the lines are "apple banana" and "stone", so three distinct words
  // remain. River is known to the model but is not counted, because it was the last token.
  EXPECT_EQ(ReadFile(d + "raw.dat.others"), Params(25, 0.1, 2, 2, 3, 2));
  docs = ParseAssignments(ReadFile(d + "raw.dat.tassign"));
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].size(), 2u);
  EXPECT_EQ(docs[1].size(), 1u);
}

TEST(CliTest, LoadingFailuresPrintBothMessages) {
  ScratchDir dir;
  const std::string d = dir.path();
  // Promises 2 documents, 3 words and 2 topics. The model "m" keeps to this and loads, so its
  // cases reach the reading of the new data; "short" and "bad-entry" break it in their assignment
  // files.
  const std::string params = Params(0.5, 0.1, 2, 2, 3, 10);
  const Files fixtures = {
      {"wordmap.txt", "3\na 1\nb 0\nc 2\n"},
      {"trn.dat", "2\na b\nc\n"},
      {"empty-doc.dat", "3\na b\n  \t\nc\n"},
      {"no-docs.dat", "abc\n"},
      {"new.dat", "1\na b\n"},
      {"m.others", params},
      {"m.tassign", "0:0 1:1 \n2:0 \n"},
      {"no-assign.others", params},
      {"short.others", params},
      {"short.tassign", "0:0 1:1 \n"},
      {"bad-entry.others", params},
      {"bad-entry.tassign", "0:0 3:5:7 \n2:0 \n"},
      {"huge.others", Params(0.5, 0.1, 2, 2000000000, 3, 10)},
      {"huge.tassign", "0:0 \n1:1 \n2:0 \n"},
  };
  for (const auto& [name, content] : fixtures) ASSERT_TRUE(WriteFile(d + name, content));
  // Each failure prints the specific problem first and then one of these lines from the step that
  // gave up. They are compared byte for byte, spelling included.
  const std::string kLoad = "Fail to load word-topic assignmetn file of the model!\n";
  const std::string kTrain = "Fail to read training data!\n";
  const std::string kNew = "Fail to read new data!\n";
  const std::pair<Args, std::string> cases[] = {
      {{"-est", "-dir", d, "-dfile", "none.dat"},
       "Cannot open file " + d + "none.dat to read!\n" + kTrain},
      {{"-est", "-dir", d, "-dfile", "empty-doc.dat"},
       "Data file " + d + "empty-doc.dat: line 3 holds no word!\nInvalid (empty) document!\n" +
           kTrain},
      {{"-est", "-dir", d, "-dfile", "no-docs.dat"}, "No document available!\n" + kTrain},
      {{"-estc", "-dir", d, "-model", "no-assign"},
       "Cannot open file " + d + "no-assign.tassign to load model!\n" + kLoad},
      {{"-estc", "-dir", d, "-model", "short"},
       "The parameter file " + d + "short.others gives ndocs=2, but " + d +
           "short.tassign holds only 1 lines\n"
           "Invalid word-topic assignment file, check the number of docs!\n" +
           kLoad},
      {{"-inf", "-dir", d, "-model", "bad-entry", "-dfile", "new.dat"},
       "Invalid word-topic assignment line!\n" + kLoad},
      // A claimed two billion documents over three lines: found short, nothing sized from it.
      {{"-estc", "-dir", d, "-model", "huge"},
       "The parameter file " + d + "huge.others gives ndocs=2000000000, but " + d +
           "huge.tassign holds only 3 lines\n"
           "Invalid word-topic assignment file, check the number of docs!\n" +
           kLoad},
      {{"-inf", "-dir", d, "-model", "m", "-dfile", "none.dat"},
       "Cannot open file " + d + "none.dat to read!\n" + kNew},
      {{"-inf", "-dir", d, "-model", "m", "-dfile", "no-docs.dat"},
       "No document available!\n" + kNew},
  };
  for (const auto& [args, message] : cases) {
    std::string out;
    EXPECT_EQ(RunCli(args, &out), 1) << message;
    EXPECT_EQ(out, message);
  }
  EXPECT_EQ(Snapshot(d), fixtures);  // no word map or model written, none replaced

  // Without a word map the new data cannot be read.
  std::filesystem::remove(d + "wordmap.txt");
  // This case comes last because it removes a file that the comparison of the directory above
  // still needs. Its three lines are the failed open, the missing word map and the failed read.
  std::string out;
  EXPECT_EQ(RunCli({"-inf", "-dir", d, "-model", "m", "-dfile", "new.dat"}, &out), 1);
  EXPECT_EQ(out, "Cannot open file " + d + "wordmap.txt to read!\nNo word map available!\n" + kNew);
}

// The files here are well formed, but their numbers do not fit together. With 3 words and 2 topics
// the valid ids are 0 to 2 and 0 to 1, so the entries 3:1 and 1:2 each lie one past the end. Both
// tasks that load a model are covered.
TEST(CliTest, OutOfRangeSavedStateFailsTheSetUp) {
  ScratchDir dir;
  const std::string d = dir.path();
  ASSERT_TRUE(WriteFile(d + "wordmap.txt", "3\na 1\nb 0\nc 2\n"));
  ASSERT_TRUE(WriteFile(d + "new.dat", "1\na b\n"));
  struct Case {
    const char* name;
    std::string params;
    std::string assignments;
    bool inference;
    // The closing line expected from the run. A null pointer leaves it unchecked, for the case
    // whose assignments are valid on their own and which fails only against the word map.
    const char* caller = "Fail to load word-topic assignmetn file of the model!";
  } cases[] = {
      {"word", Params(0.5, 0.1, 2, 1, 3, 1), "0:0 3:1 \n", false},
      {"topic", Params(0.5, 0.1, 2, 1, 3, 1), "0:0 1:2 \n", true},
      {"negative", Params(0.5, 0.1, 2, 1, 3, 1), "-1:0 \n", false},
      {"no-topics", Params(0.5, 0.1, 0, 1, 3, 1), "0:0 \n", false},
      {"negative-docs", Params(0.5, 0.1, 2, -4, 3, 1), "0:0 \n", true},
      // The word map names ids 0..2 but the model knows only two words.
      {"small-vocabulary", Params(0.5, 0.1, 2, 1, 2, 1), "0:0 1:1 \n", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(d + c.name + ".others", c.params));
    ASSERT_TRUE(WriteFile(d + c.name + ".tassign", c.assignments));
    Args args = {c.inference ? "-inf" : "-estc", "-dir", d, "-model", c.name};
    if (c.inference) args.insert(args.end(), {"-dfile", "new.dat"});
    std::string out;
    EXPECT_EQ(RunCli(args, &out), 1);
    // The problem, named, then the caller's line.
    std::vector<std::string> lines = SplitLines(out);
    // Only the number of lines and the closing line are pinned, so the wording of the specific
    // problem may change. The assertion also guarantees that there is a last line to read.
    ASSERT_GE(lines.size(), 2u) << out;
    if (c.caller != nullptr) {
      EXPECT_EQ(lines.back(), c.caller);
    }
  }
}

TEST(CliTest, TheSameSeedGivesTheSameFiles) {
  ScratchDir first;
  ScratchDir second;
  Train(first, "12345");
  Train(second, "12345");
  // Compares every file of both runs, so neither the directory's path nor the time of the run may
  // find its way into an output.
  EXPECT_EQ(Snapshot(first.path()), Snapshot(second.path()));

  for (const ScratchDir* dir : {&first, &second}) {
    ASSERT_TRUE(WriteFile(dir->File("new.dat"), kNewData));
    std::string out;
    ASSERT_EQ(RunCli({"-inf", "-dir", dir->path(), "-model", "model-final", "-dfile", "new.dat",
                      "-seed", "99"},
                     &out),
              0);
  }
  EXPECT_EQ(Snapshot(first.path()), Snapshot(second.path()));

  // A continuation takes the seed too: the same one gives the same files, another one others.
  // Each call resumes from the model-final the previous one left, alike in both directories.
  auto resume = [](const ScratchDir& dir, const std::string& seed) {
    std::string out;
    // The lambda returns a value, and a fatal assertion is only allowed in a function returning
    // void, hence the non-fatal check.
    EXPECT_EQ(RunCli({"-estc", "-dir", dir.path(), "-model", "model-final", "-niters", "3", "-seed",
                      seed},
                     &out),
              0)
        << out;
    return ReadFile(dir.File("model-final.tassign"));
  };
  EXPECT_EQ(resume(first, "5"), resume(second, "5"));
  // Both directories hold the same model at this point, because the calls above resumed with one
  // seed. The different seed is therefore the only thing that can make the results differ.
  EXPECT_NE(resume(first, "5"), resume(second, "6"));
}

TEST(CliTest, AFailedFinalSaveFailsTheRun) {
  ScratchDir dir;
  Train(dir);
  const std::string d = dir.path();
  ASSERT_TRUE(WriteFile(d + "new.dat", kNewData));
  // A directory where the output file should go cannot be replaced, not even by root.
  std::filesystem::create_directory(d + "new.dat.tassign");
  std::string out;
  // Unlike a failed intermediate save, a failed save of the result itself gives exit code 1.
  EXPECT_EQ(RunCli({"-inf", "-dir", d, "-model", "model-final", "-dfile", "new.dat"}, &out), 1);
  EXPECT_NE(out.find("Cannot open file " + d + "new.dat.tassign to save!\n"), std::string::npos)
      << out;
  EXPECT_FALSE(FileExists(d + "new.dat.others"));  // the result is saved whole or not at all

  // An intermediate save that fails is reported and the run goes on to a good final save.
  ScratchDir est;
  ASSERT_TRUE(WriteFile(est.File("trn.dat"), kTraining));
  std::filesystem::create_directory(est.File("model-00001.tassign"));
  // The blocked name belongs to the first of two intermediate saves. The exit code stays 0 because
  // the final save succeeds.
  EXPECT_EQ(RunCli({"-est", "-dir", est.path(), "-dfile", "trn.dat", "-ntopics", "2", "-niters",
                    "2", "-savestep", "1"},
                   &out),
            0);
  EXPECT_NE(out.find("Cannot open file " + est.File("model-00001.tassign") + " to save!\n"),
            std::string::npos)
      << out;
  // The failed model leaves no parameter file behind, so it cannot be taken for a complete one,
  // while the next save is not affected.
  EXPECT_FALSE(FileExists(est.File("model-00001.others")));
  EXPECT_TRUE(FileExists(est.File("model-00002.phi")));
  EXPECT_TRUE(FileExists(est.File("model-final.phi")));
  EXPECT_TRUE(out.ends_with("Saving the final model!\n")) << out;
}

}  // namespace
}  // namespace torvane
