// What the engine will make of the dialog's fields, for hints beside them and for the context
// menu's entries: the alpha it will use, the folder it works in, the report of its model.
// Nothing here changes the fields or what a run request passes.
#ifndef TORVANE_APP_FIELD_HINTS_H_
#define TORVANE_APP_FIELD_HINTS_H_

#include <optional>
#include <string>
#include <vector>

#include "app/run_request.h"

// The number of topics an estimation of these fields uses: the topics text when it is passed
// and reads as more than 0, else the default 100.
int32_t EngineTopicCount(const RunRequestFields& fields);

// The alpha an estimation of these fields uses: the alpha text when it is passed and reads as 0
// or more, else 50 divided by EngineTopicCount. Empty for the other tasks, which take alpha
// from the saved model.
std::optional<double> EngineAlpha(const RunRequestFields& fields);

// The folder the engine reads and writes: the data file's own folder when the task passes the
// data file and its text holds a "/", else the directory text, "." when that is empty.
std::string ModelFolder(const RunRequestFields& fields);

// The pages torvane-report may have written for the model these fields name, best first:
// FOLDER/NAME-report/index.html for the inference result (infer), the model name given
// (continue, infer) and "model-final".
std::vector<std::string> ReportPages(const RunRequestFields& fields);

#endif  // TORVANE_APP_FIELD_HINTS_H_
