// A file or folder dropped on the dialog (or chosen in its file chooser), turned into the field
// texts a user would have typed for it. Toolkit-free.
#ifndef TORVANE_APP_DROPPED_PATH_H_
#define TORVANE_APP_DROPPED_PATH_H_

#include <string>

#include "app/run_request.h"

// Fills `fields` from `path`:
//  - a folder: the directory text; the model name too when the folder holds a saved model
//    ("model-final", else the latest "model-NNNNN");
//  - a saved model's file (.others .tassign .theta .phi .twords): its folder and model name;
//  - any other file: its folder and its name as the data file.
// False, with `fields` unchanged, when the path names nothing that exists.
bool ApplyDroppedPath(const std::string& path, RunRequestFields& fields);

// A data file chosen in the file chooser: its folder and name, whatever its suffix. False, with
// `fields` unchanged, when it is no file.
bool ApplyChosenDataFile(const std::string& path, RunRequestFields& fields);

#endif  // TORVANE_APP_DROPPED_PATH_H_
