// index.html: one page that opens from the file system and loads nothing. A content security
// policy forbids every request, so a page that tried one would show it as an error.
#include <algorithm>
#include <string>

#include "report/html_parts.h"
#include "report/text_format.h"
#include "util/text_number.h"

namespace torvane::report {
namespace {

// The shown text goes in as it is, because TopicTable passes a link here; plain text from files
// belongs in TextCell, which escapes it. data-v is made from the number itself, so the shown form
// may be shortened without changing the sort key.
std::string Cell(const std::string& shown, double sort_value) {
  return "<td data-v=\"" + Number(sort_value) + "\">" + shown + "</td>";
}

std::string NumberCell(double value) { return Cell(Number(value), value); }

std::string TextCell(const std::string& text) {
  return "<td class=\"text\">" + HtmlText(text) + "</td>";
}

std::string TopicTable(const ReportInput& input, const Report& report) {
  std::string html =
      "<div class=\"scroll\"><table id=\"topics-table\" class=\"sortable\"><thead><tr>"
      "<th>Topic</th><th>Tokens</th><th>Share</th>";
  // The heading and the row cell for alpha hang on the same condition and must stay at the same
  // position, or the columns after them shift against their headings.
  if (input.alpha_from_file) html += "<th>Alpha</th>";
  html +=
      "<th title=\"entropy of the topic's tokens over the documents\">Doc. entropy</th>"
      "<th title=\"1 / sum of squared word probabilities\">Eff. words</th>"
      "<th title=\"mean share of each top word's probability that is this topic's\">"
      "Exclusivity</th>"
      "<th title=\"KL divergence from the corpus word distribution\">Corpus dist.</th>"
      "<th title=\"KL divergence from the uniform distribution\">Uniform dist.</th>"
      "<th title=\"UMass coherence of the top words\">UMass</th>"
      "<th title=\"mean NPMI of the top word pairs\">NPMI</th>"
      "<th class=\"text\">Top words</th></tr></thead><tbody>";
  for (size_t k = 0; k < report.topics.size(); ++k) {
    const TopicSummary& t = report.topics[k];
    // The link leads to the id "topic-K" that TopicCards gives its cards, so both must build it
    // alike. The share is cut to six characters, not rounded, while its sort key comes from the
    // uncut value.
    html += "<tr class=\"topic-row\" data-topic=\"" + std::to_string(k) + "\">" +
            Cell("<a href=\"#topic-" + std::to_string(k) + "\">" + std::to_string(k) + "</a>",
                 static_cast<double>(k)) +
            Cell(std::to_string(t.tokens), static_cast<double>(t.tokens)) +
            Cell(Fixed6(t.share).substr(0, 6), t.share);
    if (input.alpha_from_file) html += NumberCell(t.alpha);
    html += NumberCell(t.document_entropy) + NumberCell(t.effective_words) +
            NumberCell(t.exclusivity) + NumberCell(t.corpus_distance) +
            NumberCell(t.uniform_distance) + NumberCell(t.umass) + NumberCell(t.npmi);
    // The words are joined raw and escaped once by TextCell below; escaping them here as well
    // would show entities to the reader.
    std::string words;
    for (size_t r = 0; r < t.top_words.size(); ++r) {
      if (r > 0) words += ' ';
      words += WordText(input, t.top_words[r].word);
    }
    html += TextCell(words) + "</tr>";
  }
  html += "</tbody></table></div>";
  return html;
}

std::string TopicCards(const ReportInput& input, const Report& report) {
  std::string html = "<div class=\"cards\">";
  for (size_t k = 0; k < report.topics.size(); ++k) {
    const TopicSummary& t = report.topics[k];
    html += "<div class=\"topic-card\" id=\"topic-" + std::to_string(k) + "\"><h3>Topic " +
            std::to_string(k) + " <span class=\"note\">" + std::to_string(t.tokens) +
            " tokens</span></h3>" + WordBars(input, t);
    // Without representative documents the card ends after its word chart and has no empty list.
    if (!t.representative.empty()) {
      html += "<ol class=\"rep-docs\">";
      for (const DocumentWeight& d : t.representative) {
        html += "<li class=\"rep-doc\" data-doc=\"" + std::to_string(d.index) +
                "\"><span class=\"doc-name\">" +
                HtmlText(DocumentName(input, static_cast<size_t>(d.index))) + "</span> (" +
                Fixed6(d.weight).substr(0, 5) + ")</li>";
      }
      html += "</ol>";
    }
    html += "</div>";
  }
  html += "</div>";
  return html;
}

std::string DocumentTable(const ReportInput& input, const Report& report) {
  const size_t shown = std::min(kTableDocuments, report.documents.size());
  std::string html;
  // The note appears only when the table is cut: 2500 documents give "The first 1000 of 2500", and
  // exactly 1000 give no note.
  if (shown < report.documents.size()) {
    html += "<p class=\"note\">The first " + std::to_string(shown) + " of " +
            std::to_string(report.documents.size()) +
            " documents; doc-topics.csv lists them all.</p>";
  }
  html +=
      "<div class=\"scroll\"><table id=\"documents-table\" class=\"sortable\"><thead><tr>"
      "<th>Document</th><th class=\"text\">Name</th><th>Length</th><th>Top topic</th>"
      "<th>Weight</th><th class=\"text\">Topics</th></tr></thead><tbody>";
  for (size_t m = 0; m < shown; ++m) {
    const DocumentSummary& doc = report.documents[m];
    html += "<tr class=\"doc-row\">" + Cell(std::to_string(m), static_cast<double>(m)) +
            "<td class=\"text doc-name\">" + HtmlText(DocumentName(input, m)) + "</td>" +
            Cell(std::to_string(doc.length), doc.length);
    // Three empty cells stand in for top topic, weight and topics, so that the row keeps the six
    // columns of the header.
    if (doc.top_topics.empty()) {
      html += "<td></td><td></td><td></td>";
    } else {
      // The first entry is presented as the top topic, so this relies on top_topics being ordered
      // with the heaviest first.
      html += Cell(std::to_string(doc.top_topics[0].index), doc.top_topics[0].index) +
              Cell(Fixed6(doc.top_topics[0].weight).substr(0, 5), doc.top_topics[0].weight);
      std::string topics;
      for (const DocumentWeight& t : doc.top_topics) {
        if (!topics.empty()) topics += ", ";
        topics += std::to_string(t.index) + " (" + Fixed6(t.weight).substr(0, 5) + ")";
      }
      html += TextCell(topics);
    }
    html += "</tr>";
  }
  html += "</tbody></table></div>";
  return html;
}

}  // namespace

// Sections are streamed one after another, so that the whole page is never held as one string.
// Nothing is returned about failed writes; they show only in the state of the stream.
void WriteHtmlPage(std::ostream& out, const ReportInput& input, const Report& report) {
  // Directory and name are simply joined, which relies on the slash that ParseReportArguments puts
  // at the end of DIR. The title stays raw here and is escaped at both places that use it.
  const std::string title = "Topics of " + input.dir + input.name;
  // A policy in a meta element governs only what follows it, so it has to precede the script and
  // the style. 'unsafe-inline' admits the inline blocks, which default-src 'none' would otherwise
  // refuse along with all loading. The error watch comes before the style and the body so that it
  // is already running when they are parsed.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'unsafe-inline'; style-src 'unsafe-inline'\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
      HtmlText(title) + "</title><script>" + kErrorWatch + "</script><style>" + kPageStyle +
      "</style></head><body>";
  html += "<h1>" + HtmlText(title) + "</h1><p class=\"facts\" id=\"facts\">" +
          std::to_string(input.ntopics) + " topics, " + std::to_string(report.documents.size()) +
          " documents, " + std::to_string(input.nwords) + " words, " +
          std::to_string(report.tokens) + " tokens; iteration " + std::to_string(input.liter) +
          "; alpha " + Number(input.alpha) + (input.alpha_from_file ? " (mean of per-topic)" : "") +
          ", beta " + Number(input.beta) + ". Coherence over " +
          std::to_string(report.reference_documents) + " documents of " +
          HtmlText(input.data_path.empty() ? "the model" : input.data_path) + ".</p>";
  out << html;

  out << "<h2>Topic sizes</h2>" << TopicSizeChart(report);
  out << "<h2>Topics</h2><p class=\"note\">Click a heading to sort.</p>"
      << TopicTable(input, report);
  // LikelihoodChart returns an empty string for no points, which would leave the heading standing
  // alone.
  if (!input.likelihood.empty()) {
    out << "<h2>Log-likelihood per token</h2>" << LikelihoodChart(input.likelihood);
  }

  html = "<h2>Documents and topics</h2><p class=\"note\">The first " +
         std::to_string(std::min(kHeatmapDocuments, report.documents.size())) +
         " documents (rows) by topic (columns); darker is a larger share. Order by: "
         "<select id=\"heat-sort\"><option value=\"\">document order</option>";
  // The option values are topic numbers, the same ones the heatmap cells carry in data-k; the
  // empty value above stands for document order.
  for (size_t k = 0; k < report.topics.size(); ++k) {
    html += "<option value=\"" + std::to_string(k) + "\">topic " + std::to_string(k) + "</option>";
  }
  html += "</select></p>";
  out << html << Heatmap(input, report);

  // A script element of this type is a data block that the browser does not run. Entry k belongs
  // to topic k, also without an alpha file, since LoadModelFiles then repeats the model's alpha
  // for each topic.
  html = "<script type=\"application/json\" id=\"topic-alpha\">[";
  for (size_t k = 0; k < input.topic_alpha.size(); ++k) {
    if (k > 0) html += ',';
    html += Number(input.topic_alpha[k]);
  }
  html += "]</script>";
  out << html;

  out << "<h2>Top words and representative documents</h2>" << TopicCards(input, report);
  out << "<h2>Documents</h2>" << DocumentTable(input, report);
  // Placed last, so that the tables, the heatmap and the order list are already parsed when the
  // script runs.
  out << "<script>" << kPageScript << "</script></body></html>\n";
}

}  // namespace torvane::report
