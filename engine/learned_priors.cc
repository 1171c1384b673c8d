/*
 * Turns the trained counts into new priors. DocumentTopicHistogramsOf and TopicWordHistogramsOf
 * condense the counts without changing the model, and FitPriors alone writes it. UpdatePriors runs
 * these steps in one go, PriorUpdateDue gives the schedule and PriorUpdateLine reports the priors
 * as they then stand.
 */
#include "engine/learned_priors.h"

#include <cstddef>
#include <vector>

#include "engine/prior_fit.h"
#include "engine/topic_prior.h"
#include "util/text_number.h"

namespace torvane {

// The test of optimize comes first because it also keeps the remainder from dividing by 0. With
// optimize 10 and burnin 20, iteration 20 is not yet due and 30 is the first that is.
bool PriorUpdateDue(int32_t iteration, int32_t optimize, int32_t burnin) {
  return optimize > 0 && iteration > burnin && iteration % optimize == 0;
}

DocumentTopicHistograms DocumentTopicHistogramsOf(const TopicModel& model) {
  const int32_t topics = model.ntopics > 0 ? model.ntopics : 0;
  DocumentTopicHistogramBuilder documents(topics);
  DocumentCounts counts(model.trained, topics);
  for (int32_t m = 0; m < model.ndocs; ++m) {
    // A histogram leaves the counts of 0 out, so a document adds its topics above 0 alone.
    const int32_t* row = counts.Row(m);
    for (int32_t k : counts.Topics()) documents.AddCount(k, row[k]);
    documents.AddLength(model.trained.doc_total[static_cast<size_t>(m)]);
  }
  return documents.Finish();
}

TopicWordHistograms TopicWordHistogramsOf(const TopicModel& model) {
  CountHistogram cells;
  for (int32_t w = 0; w < model.nwords; ++w) {
    const int32_t* row = model.trained.word_topic_count[w];
    for (int32_t k = 0; k < model.ntopics; ++k) cells.Add(row[k]);
  }
  CountHistogram totals;
  for (int32_t total : model.trained.topic_total) totals.Add(total);
  return {cells.Runs(), totals.Runs(), model.nwords};
}

void FitPriors(const DocumentTopicHistograms& documents, const TopicWordHistograms& words,
               TopicModel& model) {
  const int32_t topics = model.ntopics;
  if (topics <= 0) return;
  // The fits work on copies, so a throw from either leaves the model's priors as they were.
  std::vector<double> alpha = model.topic_alpha;
  // Without one value per topic, the fit starts from the common alpha in every topic.
  if (alpha.size() != static_cast<size_t>(topics))
    alpha.assign(static_cast<size_t>(topics), model.alpha);
  FitAlpha(documents, alpha);
  double beta = model.beta;
  FitBeta(words, beta);

  double sum = 0.0;
  for (double value : alpha) sum += value;
  model.topic_alpha.swap(alpha);
  // The early return keeps topics above 0 here. Values 0.1 and 0.3 give an alpha of 0.2.
  model.alpha = sum / topics;
  model.beta = beta;
}

void UpdatePriors(TopicModel& model) {
  if (model.ntopics <= 0) return;
  FitPriors(DocumentTopicHistogramsOf(model), TopicWordHistogramsOf(model), model);
}

std::string PriorUpdateLine(const TopicModel& model, int32_t iteration) {
  std::string line = "Priors at iteration ";
  AppendInt(line, iteration);
  line += ": sum of alpha ";
  AppendFixed6(line, internal::AlphaSum(model.topic_alpha, model.alpha, model.ntopics));
  line += ", beta ";
  AppendFixed6(line, model.beta);
  line += '\n';
  return line;
}

}  // namespace torvane
