// The files as a program reading them sees them: escaping of data texts, the CSV shapes, and
// theta without the trailing comma of the model's own file.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "report/report.h"
#include "report/text_format.h"
#include "report_fixture.h"
#include "util/text_number.h"

namespace torvane::report {
namespace {

using testing::HandModel;

// One raw text goes through the three escapers, since each format has its own special characters:
// a text harmless in CSV can still need escaping in JSON or HTML.
TEST(ReportEscapingTest, TextsFromTheData) {
  struct Case {
    std::string raw, csv, json, html;
  };
  // CSV quotes a field for a comma, a quote, a line end or a leading space, and doubles inner
  // quotes. The formula guard goes inside the quotes, so -x,y becomes "'-x,y". JSON also escapes
  // <, > and &, so that a text cannot close a script element around it. HTML turns control
  // characters other than the tab into the replacement character.
  const Case cases[] = {
      {"plain", "plain", "\"plain\"", "plain"},
      {"a,b", "\"a,b\"", "\"a,b\"", "a,b"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \\\"hi\\\"\"", "say &quot;hi&quot;"},
      {" lead", "\" lead\"", "\" lead\"", " lead"},
      {"</script><b>&", "</script><b>&", "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\"",
       "&lt;/script&gt;&lt;b&gt;&amp;"},
      {"back\\slash\ttab", "back\\slash\ttab", "\"back\\\\slash\\ttab\"", "back\\slash\ttab"},
      {"it's", "it's", "\"it's\"", "it&#39;s"},
      // A leading = + - @ would make a spreadsheet formula: the CSV cell gets a leading quote.
      {"=HYPERLINK(1)", "'=HYPERLINK(1)", "\"=HYPERLINK(1)\"", "=HYPERLINK(1)"},
      {"+1", "'+1", "\"+1\"", "+1"},
      {"-x,y", "\"'-x,y\"", "\"-x,y\"", "-x,y"},
      {"@at", "'@at", "\"@at\"", "@at"},
      {"a=b", "a=b", "\"a=b\"", "a=b"},
      {"line\nend", "\"line\nend\"", "\"line\\nend\"",
       "line\xEF\xBF\xBD"
       "end"},
      {"\x01", "\x01", "\"\\u0001\"", "\xEF\xBF\xBD"},
      {"Stra\xC3\x9F"
       "e \xE4\xB8\xAD",
       "Stra\xC3\x9F"
       "e \xE4\xB8\xAD",
       "\"Stra\xC3\x9F"
       "e \xE4\xB8\xAD\"",
       "Stra\xC3\x9F"
       "e \xE4\xB8\xAD"},
      // Bytes that are not UTF-8 (a GB18030 word, a lone continuation byte) are replaced.
      {"\xD6\xD0x\x80", "\xD6\xD0x\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD\"",
       "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"a\xE2\x80\xA8"
       "b",
       "a\xE2\x80\xA8"
       "b",
       "\"a\\u2028b\"",
       "a\xE2\x80\xA8"
       "b"},
  };
  for (const Case& c : cases) {
    // CSV passes bytes that are not UTF-8 through unchanged; the replacement is done for JSON and
    // HTML.
    EXPECT_EQ(CsvField(c.raw), c.csv) << c.raw;
    EXPECT_EQ(JsonString(c.raw), c.json) << c.raw;
    EXPECT_EQ(HtmlText(c.raw), c.html) << c.raw;
  }
  // Each byte of a refused sequence is replaced on its own, so three bytes give three replacement
  // characters.
  EXPECT_EQ(ValidUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(ValidUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
}

// Six significant digits, not six decimals: -40.88276 keeps four decimals and becomes -40.8828.
// NaN is written as 0 because JSON has no number for it.
TEST(ReportNumberTest, ShortAndFinite) {
  EXPECT_EQ(Number(0.25), "0.25");
  EXPECT_EQ(Number(1.0 / 3), "0.333333");
  EXPECT_EQ(Number(1.5e-5), "1.5e-05");
  EXPECT_EQ(Number(-40.88276), "-40.8828");
  EXPECT_EQ(Number(std::nan("")), "0");
}

// AppendWeight has to give the same text as Fixed6, digit for digit. The generator's seed is
// fixed, so a mismatch shows up again on the next run.
TEST(ReportNumberTest, WeightsAsTheModelFilesWriteThem) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Picked values around the rounding limits: just below and at half of the last decimal, just
  // below 1, and outside the range of a weight.
  std::vector<double> values = {0.0,       1.0,       0.5,       1e-7,       4.9999999e-7,
                                5e-7,      0.0000015, 0.9999995, 0.99999949, 0.1234565,
                                0.3333335, -0.25,     2.5,       1.0 / 3};
  for (int i = 0; i < 200000; ++i) values.push_back(unit(random));
  // Six decimals plus half a unit of the sixth, such as 0.123456 + 0.0000005, land next to a
  // rounding tie. There the tiny error of the binary value decides the last digit, which a
  // shortcut in the arithmetic easily gets wrong.
  for (int i = 0; i < 1000; ++i) values.push_back(std::round(unit(random) * 1e6) / 1e6 + 5e-7);
  for (double value : values) {
    std::string fast;
    // AppendWeight adds to the end of its string, so each value needs an empty one.
    AppendWeight(fast, value);
    ASSERT_EQ(fast, Fixed6(value)) << value;
  }
}

// The report is built once in SetUp from the hand model, with a word and a name that need quoting.
// A test may change input_ afterwards; the writers then see the new input with the unchanged
// report_.
class ReportWritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = HandModel();
    input_.words[1] = "comma,word";
    input_.names = {"first", "say \"two\"", "three"};
    ReportSettings settings;
    settings.top_words = 2;
    std::ostringstream err;
    ASSERT_TRUE(BuildReport(input_, settings, &report_, err));
  }
  // Accepts any writer taking a stream, the input and the report, and passes the members as they
  // stand at the call.
  template <typename Writer>
  std::string Written(Writer write) {
    std::ostringstream out;
    write(out, input_, report_);
    return out.str();
  }
  ReportInput input_;
  Report report_;
};

TEST_F(ReportWritersTest, ThetaHasAHeaderAndNoTrailingComma) {
  // Columns follow the topic number, not the weight: the last row starts with its smaller value.
  EXPECT_EQ(Written(WriteThetaCsv),
            "topic_0,topic_1\n0.666667,0.333333\n0.400000,0.600000\n0.250000,0.750000\n");
}

TEST_F(ReportWritersTest, TopicWordsAndDocTopics) {
  // Topics count from 0 and ranks from 1. In topic 0 both words have (2 + 0.5) / (4 + 2) =
  // 0.416667 and the lower id goes first; topic 1 gives 3.5 / 7 and 2.5 / 7.
  EXPECT_EQ(Written(WriteTopicWordsCsv),
            "topic,rank,word,probability\n0,1,w0,0.416667\n0,2,\"comma,word\",0.416667\n"
            "1,1,w2,0.500000\n1,2,w3,0.357143\n");
  // Here the topic and weight pairs run from the heaviest down, so document 1 starts with topic 1
  // at (2 + 1) / (3 + 2) = 0.6.
  EXPECT_EQ(Written(WriteDocTopicsCsv),
            "document,name,length,topic_1,weight_1,topic_2,weight_2\n"
            "0,first,4,0,0.666667,1,0.333333\n1,\"say \"\"two\"\"\",3,1,0.600000,0,0.400000\n"
            "2,three,2,1,0.750000,0,0.250000\n");
}

TEST_F(ReportWritersTest, TopicsCsvHoldsEveryDiagnostic) {
  std::istringstream in(Written(WriteTopicsCsv));
  std::string header, first;
  std::getline(in, header);
  std::getline(in, first);
  EXPECT_EQ(header,
            "topic,tokens,share,alpha,document_entropy,effective_words,exclusivity,"
            "corpus_distance,uniform_distance,umass,npmi,word_1,probability_1,word_2,"
            "probability_2");
  // The diagnostics use six significant digits without trailing zeros, as in 0.81093 for log(9 /
  // 4), while the word probabilities have six fixed decimals.
  EXPECT_EQ(first,
            "0,4,0.444444,1,0.562335,2,0.853659,0.81093,0.693147,0.693147,0.36907,w0,0.416667,"
            "\"comma,word\",0.416667");
}

TEST_F(ReportWritersTest, PageShowsNamesEscapedAndOneRowPerTopic) {
  const std::string page = Written(WriteHtmlPage);
  EXPECT_NE(page.find("say &quot;two&quot;"), std::string::npos);
  EXPECT_EQ(page.find("say \"two\""), std::string::npos);
  size_t rows = 0;
  // Stepping past the start of a match is what ends the loop; without it find would return the
  // same place again.
  for (size_t at = 0; (at = page.find("class=\"topic-row\"", at)) != std::string::npos; ++at) {
    ++rows;
  }
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(page.find("://"), std::string::npos);  // nothing to fetch
  EXPECT_EQ(page.find(" src="), std::string::npos);
  EXPECT_EQ(page.find("id=\"likelihood\""), std::string::npos);  // no log given
  // Only the input changes; the curve is drawn from it, so the report need not be built again.
  input_.likelihood = {{10, -8.5, false}, {20, -8.1, false}, {20, -8.3, true}};
  const std::string with_log = Written(WriteHtmlPage);
  EXPECT_NE(with_log.find("id=\"likelihood\""), std::string::npos);
  size_t points = 0;
  // The search text stops before the closing quote of the class, so it also matches class names
  // that go on after ll-point.
  for (size_t at = 0; (at = with_log.find("<circle class=\"ll-point", at)) != std::string::npos;
       ++at) {
    ++points;
  }
  EXPECT_EQ(points, 3u);
  // Per-topic alpha gets its own column when a model has it.
  EXPECT_EQ(with_log.find("<th>Alpha</th>"), std::string::npos);
  // The flag alone brings the column: both alphas are still 1.
  input_.alpha_from_file = true;
  EXPECT_NE(Written(WriteHtmlPage).find("<th>Alpha</th>"), std::string::npos);
}

TEST_F(ReportWritersTest, JsonNamesEveryTopicAndDocument) {
  const std::string json = Written(WriteReportJson);
  EXPECT_NE(json.find("\"name\": \"say \\\"two\\\"\""), std::string::npos);
  EXPECT_NE(json.find("{\"word\": \"comma,word\", \"probability\": 0.416667}"), std::string::npos);
  // Without a log the key stays and holds an empty array, so a reader need not test for it.
  EXPECT_NE(json.find("\"likelihood\": [\n]"), std::string::npos);
}

}  // namespace
}  // namespace torvane::report
